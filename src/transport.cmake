# Transports: the Wi-Fi transport (TCP, UDP and DNS-SD) and the Bluetooth LE transport (a GATT peripheral)
# between phones and MouseServer.
add_library(tovelo_transport STATIC
  "${CMAKE_CURRENT_SOURCE_DIR}/transport/wifi_server.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/transport/bluetooth_server.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/transport/transport_status.cpp")
target_include_directories(tovelo_transport PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_transport PUBLIC tovelo_server tovelo_platform_net tovelo_platform_dnssd tovelo_platform_bluez)
