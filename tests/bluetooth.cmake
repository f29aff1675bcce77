# The Bluetooth LE transport: unit tests on a peripheral the test plays.
add_executable(tovelo_bluetooth_tests "${CMAKE_CURRENT_SOURCE_DIR}/bluetooth/bluetooth_server_test.cpp")
target_include_directories(tovelo_bluetooth_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/bluetooth"
  "${CMAKE_CURRENT_SOURCE_DIR}/server")
target_link_libraries(tovelo_bluetooth_tests PRIVATE tovelo_test_support tovelo_transport GTest::gtest_main)
gtest_discover_tests(tovelo_bluetooth_tests DISCOVERY_TIMEOUT 60)

# End to end on the real peripheral: sd-bus against the bluetoothd stand-in (tests/support/bluez_le_peripheral.py,
# python-dbusmock under the system Python) on a private bus each test starts, with phones as its centrals.
find_package(nlohmann_json 3 REQUIRED)
add_executable(tovelo_bluetooth_e2e_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/bluetooth/bluez_end_to_end_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/support/bluez_stand_in.cpp")
target_include_directories(tovelo_bluetooth_e2e_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/support"
  "${CMAKE_CURRENT_SOURCE_DIR}/wifi" "${CMAKE_CURRENT_SOURCE_DIR}/server")
target_link_libraries(tovelo_bluetooth_e2e_tests PRIVATE tovelo_test_support tovelo_transport tovelo_phone
  nlohmann_json::nlohmann_json
  PkgConfig::TOVELO_SYSTEMD GTest::gtest_main)
target_compile_definitions(tovelo_bluetooth_e2e_tests PRIVATE
  TOVELO_BLUEZ_TEMPLATE="${CMAKE_CURRENT_SOURCE_DIR}/support/bluez_le_peripheral.py")
gtest_discover_tests(tovelo_bluetooth_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
