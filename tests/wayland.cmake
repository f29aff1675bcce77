# Wayland input: the wlroots backend's keymap and the shared client plumbing on their own, and the backend in a real headless sway (run as a
# throwaway user; tests/support/sway_test_compositor.cpp) watched by the recording client
# (tests/support/wayland_recorder.cpp; both built by tests/support/test_support.cmake). One sway serves the
# whole program, so it runs as one test; it skips itself without sway or without root.
pkg_check_modules(TOVELO_WAYLAND_TEST REQUIRED IMPORTED_TARGET wayland-client xkbcommon)

add_executable(tovelo_wayland_tests "${CMAKE_CURRENT_SOURCE_DIR}/wayland/typing_keymap_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/wayland/wayland_connection_test.cpp")
target_link_libraries(tovelo_wayland_tests PRIVATE tovelo_input_wlroots tovelo_input_wayland PkgConfig::TOVELO_WAYLAND_TEST
  GTest::gtest_main)
gtest_discover_tests(tovelo_wayland_tests DISCOVERY_TIMEOUT 60)

add_executable(tovelo_wayland_sway_tests "${CMAKE_CURRENT_SOURCE_DIR}/wayland/wlr_event_poster_test.cpp")
get_target_property(_protocol_headers tovelo_input_wlroots TOVELO_PROTOCOL_HEADERS)
target_include_directories(tovelo_wayland_sway_tests PRIVATE "${_protocol_headers}")
target_link_libraries(tovelo_wayland_sway_tests PRIVATE tovelo_input tovelo_input_wlroots tovelo_wayland_test_support
  PkgConfig::TOVELO_WAYLAND_TEST GTest::gtest_main)
add_test(NAME tovelo_wayland_sway_tests COMMAND tovelo_wayland_sway_tests)
set_tests_properties(tovelo_wayland_sway_tests PROPERTIES LABELS wayland TIMEOUT 300)

# The real receiver on Wayland, driven by the phone simulator over loopback (no DNS-SD needed): on the shared
# sway, and on a bare compositor without the device managers (tests/support/bare_wayland_compositor.cpp).
pkg_check_modules(TOVELO_WAYLAND_SERVER_TEST REQUIRED IMPORTED_TARGET wayland-server)
add_executable(tovelo_wayland_e2e_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/wayland/receiver_on_wayland_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/support/bare_wayland_compositor.cpp")
target_link_libraries(tovelo_wayland_e2e_tests PRIVATE tovelo_test_support tovelo_protocol
  tovelo_wayland_test_support
  PkgConfig::TOVELO_WAYLAND_SERVER_TEST GTest::gtest_main)
target_compile_definitions(tovelo_wayland_e2e_tests PRIVATE
  TOVELO_RECEIVER_BINARY="$<TARGET_FILE:tovelo-receiver>"
  TOVELO_PHONE_BINARY="$<TARGET_FILE:tovelo-phone>")
add_dependencies(tovelo_wayland_e2e_tests tovelo-receiver tovelo-phone)
add_test(NAME tovelo_wayland_e2e_tests COMMAND tovelo_wayland_e2e_tests)
set_tests_properties(tovelo_wayland_e2e_tests PROPERTIES LABELS wayland TIMEOUT 300)
