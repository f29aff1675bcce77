# The KWin backend in a real headless KWin (kwin_wayland --virtual, copied into a private folder; see
# tests/support/desktop_test_session.cpp), watched by the recording client of the Wayland tests. One KWin serves
# the backend's tests, a second one with its permission checks on the desktop-entry route. Skips without KWin.
add_executable(tovelo_kwin_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/desktops/kwin_event_poster_test.cpp")
target_link_libraries(tovelo_kwin_tests PRIVATE tovelo_input tovelo_input_kwin tovelo_input_wlroots
  tovelo_wayland_test_support GTest::gtest_main)
add_test(NAME tovelo_kwin_tests COMMAND tovelo_kwin_tests)
set_tests_properties(tovelo_kwin_tests PROPERTIES LABELS wayland TIMEOUT 300)
