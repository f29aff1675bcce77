# The Mutter (GNOME) event backend: Mutter's remote-desktop interface on the session bus through sd-bus, with the
# layout read from the keymap Mutter gives its Wayland clients.
pkg_check_modules(TOVELO_MUTTER REQUIRED IMPORTED_TARGET libsystemd wayland-client)
set(_d "${CMAKE_CURRENT_SOURCE_DIR}/input/mutter")
add_library(tovelo_input_mutter STATIC "${_d}/mutter_event_poster.cpp")
target_include_directories(tovelo_input_mutter PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_input_mutter
  PUBLIC tovelo_input_events PRIVATE tovelo_input_keymap tovelo_input_wayland tovelo_platform_bus PkgConfig::TOVELO_MUTTER
  ICU::uc)
