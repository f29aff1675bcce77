# Queues, timers and the monotonic clock: exact rules on the manual scheduler, coarse behaviour of the real
# Asio queues.
add_executable(tovelo_platform_dispatch_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/dispatch/manual_scheduler_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/dispatch/asio_queues_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/dispatch/clock_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/dispatch/repeating_timer_state_test.cpp")
target_link_libraries(tovelo_platform_dispatch_tests PRIVATE tovelo_test_support tovelo_platform_dispatch
  GTest::gtest_main)
gtest_discover_tests(tovelo_platform_dispatch_tests DISCOVERY_TIMEOUT 60)
