# What every layer uses: UUIDs and UTF-8.
add_executable(tovelo_base_tests "${CMAKE_CURRENT_SOURCE_DIR}/base/uuid_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/base/utf8_test.cpp")
target_link_libraries(tovelo_base_tests PRIVATE tovelo_test_support tovelo_base GTest::gtest_main)
gtest_discover_tests(tovelo_base_tests DISCOVERY_TIMEOUT 60)
