# Run by cpack once it has made the packages. CPack gives a Debian package that holds a shared object under
# /usr/lib a postinst and a postrm that only run ldconfig. The one here is the toolkit module, which the
# program opens by its full path in the private /usr/lib/tovelo-receiver/, so the linker cache never lists
# it: those two scripts go, and the package has no maintainer scripts. A script with more in it stays.
foreach(_package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _package MATCHES "\\.deb$")
    continue()
  endif()
  set(_tree "${CPACK_TOPLEVEL_DIRECTORY}/ldconfig-free")
  file(REMOVE_RECURSE "${_tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${_package}" "${_tree}" COMMAND_ERROR_IS_FATAL ANY)
  set(_dropped FALSE)
  foreach(_script IN ITEMS postinst postrm)
    if(NOT EXISTS "${_tree}/DEBIAN/${_script}")
      continue()
    endif()
    file(READ "${_tree}/DEBIAN/${_script}" _text)
    string(REGEX REPLACE "[ \t\r\n]+" " " _text "${_text}")
    string(STRIP "${_text}" _text)
    if(_text MATCHES "^#!/bin/sh set -e if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then ldconfig fi$")
      file(REMOVE "${_tree}/DEBIAN/${_script}")
      set(_dropped TRUE)
    endif()
  endforeach()
  if(_dropped)
    # The commit's date for the archive's own timestamps, as for everything else in the package.
    set(_date)
    if(CPACK_TOVELO_SOURCE_DATE_EPOCH)
      set(_date "SOURCE_DATE_EPOCH=${CPACK_TOVELO_SOURCE_DATE_EPOCH}")
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${_date}
                            dpkg-deb --root-owner-group -Zgzip --build "${_tree}" "${_package}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${_tree}")
endforeach()
