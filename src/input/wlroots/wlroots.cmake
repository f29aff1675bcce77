# The wlroots event backend: a virtual pointer and a virtual keyboard, with a keymap generated through
# libxkbcommon. The two protocol descriptions live in protocols/; wayland-scanner turns them into the client
# code at build time.
pkg_check_modules(TOVELO_WLROOTS REQUIRED IMPORTED_TARGET wayland-client xkbcommon)
pkg_get_variable(TOVELO_WAYLAND_SCANNER wayland-scanner wayland_scanner)
set(_d "${CMAKE_CURRENT_SOURCE_DIR}/input/wlroots")
set(_gen "${CMAKE_CURRENT_BINARY_DIR}/input/wlroots/generated")
file(MAKE_DIRECTORY "${_gen}")
set(_protocol_code)
foreach(_protocol wlr-virtual-pointer-unstable-v1 virtual-keyboard-unstable-v1)
  set(_xml "${_d}/protocols/${_protocol}.xml")
  add_custom_command(
    OUTPUT "${_gen}/${_protocol}-client-protocol.h" "${_gen}/${_protocol}-protocol.c"
    COMMAND "${TOVELO_WAYLAND_SCANNER}" client-header "${_xml}" "${_gen}/${_protocol}-client-protocol.h"
    COMMAND "${TOVELO_WAYLAND_SCANNER}" private-code "${_xml}" "${_gen}/${_protocol}-protocol.c"
    DEPENDS "${_xml}" VERBATIM)
  list(APPEND _protocol_code "${_gen}/${_protocol}-client-protocol.h" "${_gen}/${_protocol}-protocol.c")
endforeach()
add_library(tovelo_input_wlroots STATIC "${_d}/typing_keymap.cpp" "${_d}/wlr_event_poster.cpp" ${_protocol_code})
target_include_directories(tovelo_input_wlroots PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}" PRIVATE "${_gen}")
target_link_libraries(tovelo_input_wlroots
  PUBLIC tovelo_input_events PRIVATE tovelo_input_wayland PkgConfig::TOVELO_WLROOTS ICU::uc)
# Tests that act as a second device of the user speak the same protocols.
set_target_properties(tovelo_input_wlroots PROPERTIES TOVELO_PROTOCOL_HEADERS "${_gen}")
