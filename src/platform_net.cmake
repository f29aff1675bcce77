# Sockets of the Wi-Fi path on Asio (TCP listener and connections, UDP socket) and DNS-SD through avahi-client.
pkg_check_modules(TOVELO_AVAHI REQUIRED IMPORTED_TARGET avahi-client)

add_library(tovelo_platform_net STATIC
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/tcp_asio.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/tcp_service_class.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/udp_asio.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/avahi_poll.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/avahi_publisher.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/avahi_browser.cpp")
target_include_directories(tovelo_platform_net PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
# tovelo_platform_dispatch carries the standalone-Asio configuration the sockets must share with the queues.
target_link_libraries(tovelo_platform_net
  PUBLIC tovelo_platform_dispatch Threads::Threads
  PRIVATE PkgConfig::TOVELO_AVAHI)
