# The lifecycle around MouseServer on the manual scheduler, with recording transports and manual system seams.
add_executable(tovelo_app_lifecycle_tests "${CMAKE_CURRENT_SOURCE_DIR}/app/lifecycle/receiver_lifecycle_test.cpp")
target_link_libraries(tovelo_app_lifecycle_tests PRIVATE tovelo_test_support tovelo_app_lifecycle tovelo_server
  GTest::gtest_main)
gtest_discover_tests(tovelo_app_lifecycle_tests DISCOVERY_TIMEOUT 60)
