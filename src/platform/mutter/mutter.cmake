# The Mutter (GNOME) event backend: Mutter's remote-desktop interface on the session bus through sd-bus, with the
# layout read from the keymap Mutter gives its Wayland clients.
pkg_check_modules(TOVELO_MUTTER REQUIRED IMPORTED_TARGET libsystemd wayland-client)
set(_d "${CMAKE_CURRENT_SOURCE_DIR}/platform/mutter")
add_library(tovelo_platform_mutter STATIC "${_d}/mutter_event_poster.cpp")
target_include_directories(tovelo_platform_mutter PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_platform_mutter
  PUBLIC tovelo_platform_events PRIVATE tovelo_platform_xkb PkgConfig::TOVELO_MUTTER ICU::uc)
