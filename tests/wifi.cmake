# The Wi-Fi transport: unit tests on stand-in sockets, and end-to-end tests on real sockets in the receiver's
# namespace of the test network, with real avahi-daemons (tests/support/netns_avahi.sh, run as a CTest
# fixture; the end-to-end tests that need DNS-SD skip when it could not be built, for instance without root).
find_package(nlohmann_json 3 REQUIRED)
add_executable(tovelo_wifi_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/wifi/wifi_server_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/wifi/wifi_end_to_end_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/wifi/front_door_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/support/net_test_namespace.cpp")
target_include_directories(tovelo_wifi_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/wifi")
target_link_libraries(tovelo_wifi_tests PRIVATE tovelo_test_support tovelo_transport tovelo_phone
  GTest::gtest_main nlohmann_json::nlohmann_json)
target_compile_definitions(tovelo_wifi_tests PRIVATE
  $<$<BOOL:${TOVELO_SANITIZE}>:TOVELO_SANITIZED>
  TOVELO_PHONE_BINARY="$<TARGET_FILE:tovelo-phone>"
  TOVELO_NETNS_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/support/netns_avahi.sh")
add_dependencies(tovelo_wifi_tests tovelo-phone)

gtest_discover_tests(tovelo_wifi_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-WiFiEndToEnd.*")
# End-to-end tests share the test network's namespaces and daemons: one at a time, inside the fixture.
gtest_discover_tests(tovelo_wifi_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "WiFiEndToEnd.*"
  PROPERTIES FIXTURES_REQUIRED tovelo_wifi_network RESOURCE_LOCK tovelo_wifi_network TIMEOUT 120
             ENVIRONMENT "${TOVELO_TEST_NET_ENV}")
add_test(NAME tovelo_wifi_network_up COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/support/netns_avahi.sh" up)
set_tests_properties(tovelo_wifi_network_up PROPERTIES FIXTURES_SETUP tovelo_wifi_network
  RESOURCE_LOCK tovelo_wifi_network ENVIRONMENT "${TOVELO_TEST_NET_ENV}")
add_test(NAME tovelo_wifi_network_down COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/support/netns_avahi.sh" down)
set_tests_properties(tovelo_wifi_network_down PROPERTIES FIXTURES_CLEANUP tovelo_wifi_network
  RESOURCE_LOCK tovelo_wifi_network ENVIRONMENT "${TOVELO_TEST_NET_ENV}")
