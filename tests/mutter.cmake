# The Mutter backend in a real headless Mutter on a private session bus (tests/support/desktop_test_session.cpp),
# watched by the recording client of the Wayland tests. One Mutter serves the program. Skips without Mutter.
add_executable(tovelo_mutter_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/desktops/mutter_event_poster_test.cpp")
target_link_libraries(tovelo_mutter_tests PRIVATE tovelo_input tovelo_input_mutter tovelo_wayland_test_support
  GTest::gtest_main)
add_test(NAME tovelo_mutter_tests COMMAND tovelo_mutter_tests)
set_tests_properties(tovelo_mutter_tests PROPERTIES LABELS wayland TIMEOUT 300)
