# Input injection: the injector against the recording poster, and the X11 backend's own rules.
add_executable(tovelo_input_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/input/input_injector_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/click_run_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/x11_keycode_pool_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/wheel_steps_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/x11_xsettings_test.cpp")
target_link_libraries(tovelo_input_tests PRIVATE tovelo_input tovelo_platform_events tovelo_platform_x11 GTest::gtest_main)
gtest_discover_tests(tovelo_input_tests DISCOVERY_TIMEOUT 60)

# The same against a private Xvfb, checked from a separate X client. Labelled x11; each test skips
# itself when Xvfb is not installed.
pkg_check_modules(TOVELO_X11_TEST REQUIRED IMPORTED_TARGET x11 xtst xrandr)
add_executable(tovelo_input_x11_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/input/x11_injection_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/support/x11_test_server.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/support/x11_test_window.cpp")
target_include_directories(tovelo_input_x11_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_input_x11_tests PRIVATE tovelo_input tovelo_platform_x11 PkgConfig::TOVELO_X11_TEST
  GTest::gtest_main)
gtest_discover_tests(tovelo_input_x11_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS x11 TIMEOUT 120)
