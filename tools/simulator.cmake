# The phone simulator (over Wi-Fi, or over Bluetooth through the bluetoothd stand-in): a library the end-to-end tests and benchmarks drive, and the tovelo-phone command.
find_package(nlohmann_json 3 REQUIRED)
add_library(tovelo_phone STATIC
  "${CMAKE_CURRENT_SOURCE_DIR}/phone_client.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/phone_script.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/bluez_central.cpp")
target_include_directories(tovelo_phone PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_phone
  PUBLIC tovelo_protocol tovelo_platform_net tovelo_platform_dnssd tovelo_platform_dispatch
  PRIVATE nlohmann_json::nlohmann_json PkgConfig::TOVELO_SYSTEMD)

add_executable(tovelo-phone "${CMAKE_CURRENT_SOURCE_DIR}/phone_main.cpp")
target_link_libraries(tovelo-phone PRIVATE tovelo_phone nlohmann_json::nlohmann_json)
