# Read by cpack once per generator: which components each package holds, and where its files go.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(_components program desktop icons manual debian)
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  # The desktop entry's Exec must be the path the package installs to, not the staging folder.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX "/usr")
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  # Not desktop: the portable copy writes its own entry when it moves itself into place.
  set(_components program icons manual portable)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS "")
foreach(_component IN LISTS _components)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_TOVELO_BUILD_DIR}" "tovelo_receiver" "${_component}" "/")
endforeach()
