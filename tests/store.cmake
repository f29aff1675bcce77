# The approved-phone store.
add_executable(tovelo_store_tests "${CMAKE_CURRENT_SOURCE_DIR}/store/approval_store_test.cpp")
target_link_libraries(tovelo_store_tests PRIVATE tovelo_test_support tovelo_store tovelo_platform_dispatch
  tovelo_platform_text nlohmann_json::nlohmann_json GTest::gtest_main)
gtest_discover_tests(tovelo_store_tests DISCOVERY_TIMEOUT 60)
