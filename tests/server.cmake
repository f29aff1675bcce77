# MouseServer driven by test phones, on the manual scheduler.
add_executable(tovelo_server_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/server/registry_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/server/handshake_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/server/handshake_budget_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/server/admission_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/server/input_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/server/datagram_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/server/pairing_code_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/server/link_health_test.cpp")
target_link_libraries(tovelo_server_tests PRIVATE tovelo_test_support tovelo_server
  GTest::gtest_main)
gtest_discover_tests(tovelo_server_tests DISCOVERY_TIMEOUT 60)
