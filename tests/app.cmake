# The receiver as a whole: its lifecycle and the terminal front end on the manual scheduler.
add_executable(tovelo_app_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/app/server_lifecycle_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/app/terminal_front_end_test.cpp")
target_link_libraries(tovelo_app_tests PRIVATE tovelo_app GTest::gtest_main)
gtest_discover_tests(tovelo_app_tests DISCOVERY_TIMEOUT 60)
