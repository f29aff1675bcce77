# Input injection: the injector against the recording poster, and the X11 backend's own rules.
add_executable(tovelo_input_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/input/input_injector_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/x11_click_run_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/x11_keycode_pool_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/x11_scroll_steps_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/x11_xsettings_test.cpp")
target_link_libraries(tovelo_input_tests PRIVATE tovelo_input tovelo_platform_events tovelo_platform_x11 GTest::gtest_main)
gtest_discover_tests(tovelo_input_tests DISCOVERY_TIMEOUT 60)
