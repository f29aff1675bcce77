# The Wi-Fi transport: unit tests on stand-in sockets, and end-to-end tests on real sockets with a real
# avahi-daemon in a private network namespace (tests/support/netns_avahi.sh, run as a CTest fixture).
set(TOVELO_WIFI_NET_DIR "/run/tovelo-netns-avahi" CACHE PATH "State folder of the Wi-Fi test network namespace")

add_executable(tovelo_wifi_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/wifi/wifi_server_test.cpp")
target_link_libraries(tovelo_wifi_tests PRIVATE tovelo_transport GTest::gtest_main)
gtest_discover_tests(tovelo_wifi_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-WiFiEndToEnd*")
