# The KWin (KDE Plasma) event backend: KWin's fake input interface, whose protocol description comes from
# Debian's plasma-wayland-protocols and is turned into client code by wayland-scanner at build time.
pkg_check_modules(TOVELO_KWIN REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(TOVELO_KWIN_SCANNER wayland-scanner wayland_scanner)
find_file(TOVELO_FAKE_INPUT_XML fake-input.xml PATHS /usr/share/plasma-wayland-protocols REQUIRED NO_DEFAULT_PATH)
set(_d "${CMAKE_CURRENT_SOURCE_DIR}/input/kwin")
set(_gen "${CMAKE_CURRENT_BINARY_DIR}/input/kwin/generated")
file(MAKE_DIRECTORY "${_gen}")
add_custom_command(
  OUTPUT "${_gen}/fake-input-client-protocol.h" "${_gen}/fake-input-protocol.c"
  COMMAND "${TOVELO_KWIN_SCANNER}" client-header "${TOVELO_FAKE_INPUT_XML}" "${_gen}/fake-input-client-protocol.h"
  COMMAND "${TOVELO_KWIN_SCANNER}" private-code "${TOVELO_FAKE_INPUT_XML}" "${_gen}/fake-input-protocol.c"
  DEPENDS "${TOVELO_FAKE_INPUT_XML}" VERBATIM)
add_library(tovelo_input_kwin STATIC
  "${_d}/kwin_event_poster.cpp" "${_gen}/fake-input-client-protocol.h" "${_gen}/fake-input-protocol.c")
target_include_directories(tovelo_input_kwin PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}" PRIVATE "${_gen}")
target_link_libraries(tovelo_input_kwin
  PUBLIC tovelo_input_events PRIVATE tovelo_input_keymap tovelo_input_wayland PkgConfig::TOVELO_KWIN ICU::uc)
