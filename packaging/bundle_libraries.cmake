# Copies the libraries the portable archive carries beside the executable and points the executable at them
# through a path relative to itself, so the tree runs wherever it is unpacked or moved.
set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(_program "${_root}/${TOVELO_PORTABLE_EXECUTABLE}")
set(_libdir "${_root}/${TOVELO_PORTABLE_LIBDIR}")

file(GET_RUNTIME_DEPENDENCIES
     EXECUTABLES "${_program}"
     RESOLVED_DEPENDENCIES_VAR _resolved
     UNRESOLVED_DEPENDENCIES_VAR _unresolved
     # Libraries whose sonames or symbol versions differ between distributions of the same age.
     POST_INCLUDE_REGEXES "/libicu[a-z0-9]*\\.so" "/libssl\\.so" "/libcrypto\\.so" "/libqrencode\\.so"
                          "/libnl-(genl-)?3\\.so" "/libQt[0-9][A-Za-z]*\\.so"
     POST_EXCLUDE_REGEXES ".*")
if(_unresolved)
  message(FATAL_ERROR "The receiver needs libraries that are not on this system: ${_unresolved}")
endif()
file(MAKE_DIRECTORY "${_libdir}")
foreach(_library IN LISTS _resolved)
  file(INSTALL DESTINATION "${_libdir}" TYPE SHARED_LIBRARY FOLLOW_SYMLINK_CHAIN FILES "${_library}")
endforeach()

find_program(_patchelf patchelf REQUIRED)
file(RELATIVE_PATH _relative "${_root}/${TOVELO_PORTABLE_EXECUTABLE}/.." "${_libdir}")
foreach(_file IN ITEMS "${_program}")
  execute_process(COMMAND "${_patchelf}" --set-rpath "\$ORIGIN/${_relative}" "${_file}" RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "patchelf failed on ${_file}")
  endif()
endforeach()
# The bundled libraries find each other in their own folder.
file(GLOB _bundled "${_libdir}/*.so.*")
foreach(_library IN LISTS _bundled)
  if(NOT IS_SYMLINK "${_library}")
    execute_process(COMMAND "${_patchelf}" --set-rpath "\$ORIGIN" "${_library}" RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0)
      message(FATAL_ERROR "patchelf failed on ${_library}")
    endif()
  endif()
endforeach()
