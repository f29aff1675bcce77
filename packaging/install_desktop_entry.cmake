# Writes the desktop entry for the prefix being installed to (see packaging.cmake for why Exec is absolute).
set(_program "${CMAKE_INSTALL_PREFIX}/${TOVELO_BINDIR}/tovelo-receiver")
cmake_path(NORMAL_PATH _program)

# Exec is quoted when the path holds a reserved character (Desktop Entry format, "The Exec key"); both keys
# are string values, whose backslashes are escaped once more.
set(_exec "${_program}")
if(_exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" _exec "${_exec}")
  set(_exec "\"${_exec}\"")
endif()
string(REPLACE "%" "%%" _exec "${_exec}")
string(REPLACE "\\" "\\\\" TOVELO_EXEC "${_exec}")
string(REPLACE "\\" "\\\\" TOVELO_TRYEXEC "${_program}")

configure_file("${TOVELO_DESKTOP_TEMPLATE}" "${TOVELO_DESKTOP_STAGE}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${TOVELO_APPLICATIONS_DIR}" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${TOVELO_DESKTOP_STAGE}")
