# The network path monitor against the kernel's netlink in a private network namespace, and the TCP sockets
# on loopback.
add_executable(tovelo_platform_net_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/net/network_path_monitor_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/net/tcp_sockets_test.cpp")
target_link_libraries(tovelo_platform_net_tests PRIVATE tovelo_platform_net tovelo_platform_system
  GTest::gtest_main)
gtest_discover_tests(tovelo_platform_net_tests DISCOVERY_TIMEOUT 60)
