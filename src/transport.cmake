# Transports: the Wi-Fi transport (TCP, UDP and DNS-SD) between the network and MouseServer.
add_library(tovelo_transport STATIC
  "${CMAKE_CURRENT_SOURCE_DIR}/transport/wifi_server.cpp")
target_include_directories(tovelo_transport PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_transport PUBLIC tovelo_server tovelo_platform_net tovelo_platform_dnssd)
