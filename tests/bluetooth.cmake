# The Bluetooth LE transport: unit tests on a peripheral the test plays.
add_executable(tovelo_bluetooth_tests "${CMAKE_CURRENT_SOURCE_DIR}/bluetooth/bluetooth_server_test.cpp")
target_include_directories(tovelo_bluetooth_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/bluetooth"
  "${CMAKE_CURRENT_SOURCE_DIR}/server")
target_link_libraries(tovelo_bluetooth_tests PRIVATE tovelo_transport GTest::gtest_main)
gtest_discover_tests(tovelo_bluetooth_tests DISCOVERY_TIMEOUT 60)
