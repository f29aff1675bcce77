# The receiver as a whole: its lifecycle on the manual scheduler, the terminal front end, and end-to-end
# runs of the real program.
add_executable(tovelo_app_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/app/server_lifecycle_test.cpp")
target_link_libraries(tovelo_app_tests PRIVATE tovelo_server_lifecycle GTest::gtest_main)
gtest_discover_tests(tovelo_app_tests DISCOVERY_TIMEOUT 60)
