# The Wayland client side the event backends share: what a compositor offers (the permission probe), and one
# connection's plumbing (connect, bind, round trips, flushing and reading with bounded waits).
pkg_check_modules(TOVELO_WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
set(_d "${CMAKE_CURRENT_SOURCE_DIR}/input/wayland")
add_library(tovelo_input_wayland STATIC "${_d}/wayland_connection.cpp" "${_d}/wayland_globals.cpp")
target_include_directories(tovelo_input_wayland PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_input_wayland PUBLIC PkgConfig::TOVELO_WAYLAND PRIVATE tovelo_platform_dispatch)
