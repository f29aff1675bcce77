# What a Wayland compositor offers its clients: the permission probe of the backends.
pkg_check_modules(TOVELO_WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
set(_d "${CMAKE_CURRENT_SOURCE_DIR}/input/wayland")
add_library(tovelo_input_wayland STATIC "${_d}/wayland_globals.cpp")
target_include_directories(tovelo_input_wayland PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_input_wayland PUBLIC PkgConfig::TOVELO_WAYLAND)
