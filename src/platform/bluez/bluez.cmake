# Bluetooth LE peripheral through BlueZ's bluetoothd on the system D-Bus (sd-bus), driven from an Asio queue.
pkg_check_modules(TOVELO_SYSTEMD REQUIRED IMPORTED_TARGET GLOBAL libsystemd)
set(_d "${CMAKE_CURRENT_SOURCE_DIR}/platform/bluez")
add_library(tovelo_platform_bluez STATIC "${_d}/bluez_peripheral.cpp")
target_include_directories(tovelo_platform_bluez PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_platform_bluez PUBLIC tovelo_platform_dispatch tovelo_base PRIVATE tovelo_platform_bus)
