# System seams of the receiver's lifecycle: the settings file, the one-receiver lock, computer name,
# sleep/wake observer, login item, Wi-Fi band, power source, child processes, the console (terminal input
# and quit signals), the limit on open files, the desktop notification of a receiver without a window and the
# socket a second start asks the running receiver through.
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(TOVELO_SYSTEMD REQUIRED IMPORTED_TARGET GLOBAL libsystemd)
pkg_check_modules(TOVELO_NL_GENL REQUIRED IMPORTED_TARGET libnl-genl-3.0)
set(_d "${CMAKE_CURRENT_SOURCE_DIR}/platform/system")
add_library(tovelo_platform_system STATIC
  "${_d}/settings_store.cpp" "${_d}/file_settings_store.cpp" "${_d}/private_folder.cpp"
  "${_d}/instance_lock.cpp" "${_d}/child_process.cpp" "${_d}/console.cpp" "${_d}/computer_name.cpp"
  "${_d}/login_item.cpp" "${_d}/power_source.cpp" "${_d}/sleep_observer.cpp" "${_d}/wifi_band.cpp"
  "${_d}/mount_facts.cpp" "${_d}/user_folders.cpp" "${_d}/relaunch.cpp" "${_d}/open_file_limit.cpp"
  "${_d}/desktop_notification.cpp" "${_d}/present_socket.cpp")
target_include_directories(tovelo_platform_system PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_platform_system
  PUBLIC Threads::Threads
  PRIVATE nlohmann_json::nlohmann_json tovelo_platform_text tovelo_platform_dispatch tovelo_platform_bus
          PkgConfig::TOVELO_SYSTEMD PkgConfig::TOVELO_NL_GENL)
