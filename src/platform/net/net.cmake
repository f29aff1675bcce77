# Sockets of the Wi-Fi path on Asio (TCP listener and connections, UDP socket), the local addresses and the
# network path monitor (netlink).
set(_d "${CMAKE_CURRENT_SOURCE_DIR}/platform/net")
add_library(tovelo_platform_net STATIC
  "${_d}/tcp_asio.cpp" "${_d}/tcp_service_class.cpp" "${_d}/udp_asio.cpp" "${_d}/local_addresses.cpp"
  "${_d}/network_path_monitor.cpp" "${_d}/source_prefix.cpp")
target_include_directories(tovelo_platform_net PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
# tovelo_platform_dispatch carries the standalone-Asio configuration the sockets must share with the queues.
target_link_libraries(tovelo_platform_net PUBLIC tovelo_platform_dispatch tovelo_base Threads::Threads)
