# Input injection: the injector against the recording poster, and the X11 backend's own rules.
add_executable(tovelo_input_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/input/input_injector_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/click_run_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/key_chords_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/wheel_steps_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/x11_keycode_pool_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/x11_pointer_placement_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/x11_typing_plan_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/x11_resources_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/x11_xsettings_test.cpp")
target_link_libraries(tovelo_input_tests PRIVATE tovelo_test_support tovelo_input tovelo_input_events
  tovelo_input_x11
  tovelo_platform_text GTest::gtest_main)
gtest_discover_tests(tovelo_input_tests DISCOVERY_TIMEOUT 60)

# The same against a private Xvfb, checked from a separate X client, and the cases every desktop shares
# (tests/desktops/desktop_poster_cases.hpp) with X11's row. Labelled x11; each test skips itself when Xvfb is
# not installed.
pkg_check_modules(TOVELO_X11_TEST REQUIRED IMPORTED_TARGET x11 xtst xrandr xkbcommon)
add_executable(tovelo_input_x11_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/input/x11_injection_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/input_permission_x11_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/x11_typing_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/support/x11_foreign_text.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/support/x11_input_witness.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/support/x11_test_server.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/support/x11_test_window.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/support/x11_witness.cpp")
target_include_directories(tovelo_input_x11_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
# Toolkit witnesses (Tk, GTK, Qt, xterm) are small scripts; each test skips what is not installed.
target_compile_definitions(tovelo_input_x11_tests PRIVATE
  TOVELO_WITNESS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/support/witnesses")
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(tovelo_input_x11_tests PRIVATE tovelo_input tovelo_input_backends tovelo_input_x11
  tovelo_platform_dispatch
  tovelo_platform_text PkgConfig::TOVELO_X11_TEST nlohmann_json::nlohmann_json GTest::gtest_main)
gtest_discover_tests(tovelo_input_x11_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS x11 TIMEOUT 180)
