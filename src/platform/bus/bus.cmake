# D-Bus through sd-bus, shared by every user of it: the helpers each would write by hand (sd_bus_helpers.hpp)
# and the driver of a connection from an Asio queue (sd_bus_asio.hpp).
pkg_check_modules(TOVELO_SYSTEMD REQUIRED IMPORTED_TARGET GLOBAL libsystemd)
set(_d "${CMAKE_CURRENT_SOURCE_DIR}/platform/bus")
add_library(tovelo_platform_bus STATIC "${_d}/sd_bus_helpers.cpp" "${_d}/sd_bus_asio.cpp")
target_include_directories(tovelo_platform_bus PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_platform_bus PUBLIC tovelo_platform_dispatch PkgConfig::TOVELO_SYSTEMD)
