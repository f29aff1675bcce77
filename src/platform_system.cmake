# System seams of the receiver's lifecycle: computer name, network path monitor, sleep/wake observer, login item,
# Wi-Fi band, power source, child processes, the console (terminal input and quit signals) and the terminal QR code.
pkg_check_modules(TOVELO_SYSTEMD REQUIRED IMPORTED_TARGET GLOBAL libsystemd)
pkg_check_modules(TOVELO_NL_GENL REQUIRED IMPORTED_TARGET libnl-genl-3.0)
pkg_check_modules(TOVELO_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)

add_library(tovelo_platform_system STATIC
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/child_process.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/console.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/computer_name.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/login_item.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/network_path_monitor.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/power_source.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/qr_code.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/sleep_observer.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/wifi_band.cpp")
target_include_directories(tovelo_platform_system PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_platform_system
  PUBLIC Threads::Threads
  PRIVATE PkgConfig::TOVELO_SYSTEMD PkgConfig::TOVELO_NL_GENL PkgConfig::TOVELO_QRENCODE)
