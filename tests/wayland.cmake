# Wayland input: the wlroots backend's keymap and the shared client plumbing on their own, and the backend in a real headless sway (run as a
# throwaway user; tests/support/sway_test_compositor.cpp) watched by the recording client
# (tests/support/wayland_recorder.cpp). One sway serves the whole program, so it runs as one test; it skips
# itself without sway or without root.
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(TOVELO_WAYLAND_TEST REQUIRED IMPORTED_TARGET wayland-client xkbcommon)
pkg_get_variable(TOVELO_WAYLAND_PROTOCOLS wayland-protocols pkgdatadir)
pkg_get_variable(TOVELO_TEST_WAYLAND_SCANNER wayland-scanner wayland_scanner)
set(_gen "${CMAKE_CURRENT_BINARY_DIR}/wayland/generated")
file(MAKE_DIRECTORY "${_gen}")
set(_xdg_shell "${TOVELO_WAYLAND_PROTOCOLS}/stable/xdg-shell/xdg-shell.xml")
add_custom_command(
  OUTPUT "${_gen}/xdg-shell-client-protocol.h" "${_gen}/xdg-shell-protocol.c"
  COMMAND "${TOVELO_TEST_WAYLAND_SCANNER}" client-header "${_xdg_shell}" "${_gen}/xdg-shell-client-protocol.h"
  COMMAND "${TOVELO_TEST_WAYLAND_SCANNER}" private-code "${_xdg_shell}" "${_gen}/xdg-shell-protocol.c"
  DEPENDS "${_xdg_shell}" VERBATIM)

add_executable(tovelo-wayland-recorder "${CMAKE_CURRENT_SOURCE_DIR}/support/wayland_recorder.cpp"
  "${_gen}/xdg-shell-client-protocol.h" "${_gen}/xdg-shell-protocol.c")
target_include_directories(tovelo-wayland-recorder PRIVATE "${_gen}")
target_link_libraries(tovelo-wayland-recorder PRIVATE PkgConfig::TOVELO_WAYLAND_TEST nlohmann_json::nlohmann_json)

# What a Wayland test needs: sway as a throwaway user, and the recorder as a child process.
add_library(tovelo_wayland_test_support STATIC
  "${CMAKE_CURRENT_SOURCE_DIR}/support/sway_test_compositor.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/support/wayland_recorder_window.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/app/receiver_process.cpp")
target_include_directories(tovelo_wayland_test_support PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/support"
  "${CMAKE_CURRENT_SOURCE_DIR}/app")
target_link_libraries(tovelo_wayland_test_support PUBLIC nlohmann_json::nlohmann_json Threads::Threads)
target_compile_definitions(tovelo_wayland_test_support PUBLIC
  TOVELO_WAYLAND_RECORDER="$<TARGET_FILE:tovelo-wayland-recorder>")
add_dependencies(tovelo_wayland_test_support tovelo-wayland-recorder)

add_executable(tovelo_wayland_tests "${CMAKE_CURRENT_SOURCE_DIR}/wayland/typing_keymap_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/wayland/wayland_connection_test.cpp")
target_link_libraries(tovelo_wayland_tests PRIVATE tovelo_input_wlroots tovelo_input_wayland PkgConfig::TOVELO_WAYLAND_TEST
  GTest::gtest_main)
gtest_discover_tests(tovelo_wayland_tests DISCOVERY_TIMEOUT 60)

add_executable(tovelo_wayland_sway_tests "${CMAKE_CURRENT_SOURCE_DIR}/wayland/wlr_event_poster_test.cpp")
get_target_property(_protocol_headers tovelo_input_wlroots TOVELO_PROTOCOL_HEADERS)
target_include_directories(tovelo_wayland_sway_tests PRIVATE "${_protocol_headers}")
target_link_libraries(tovelo_wayland_sway_tests PRIVATE tovelo_input_wlroots tovelo_wayland_test_support
  PkgConfig::TOVELO_WAYLAND_TEST GTest::gtest_main)
add_test(NAME tovelo_wayland_sway_tests COMMAND tovelo_wayland_sway_tests)
set_tests_properties(tovelo_wayland_sway_tests PROPERTIES LABELS wayland TIMEOUT 300)

# The real receiver on Wayland, driven by the phone simulator over loopback (no DNS-SD needed): on the shared
# sway, and on a bare compositor without the device managers (tests/support/bare_wayland_compositor.cpp).
pkg_check_modules(TOVELO_WAYLAND_SERVER_TEST REQUIRED IMPORTED_TARGET wayland-server)
add_executable(tovelo_wayland_e2e_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/wayland/receiver_on_wayland_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/support/bare_wayland_compositor.cpp")
target_link_libraries(tovelo_wayland_e2e_tests PRIVATE tovelo_protocol tovelo_wayland_test_support
  PkgConfig::TOVELO_WAYLAND_SERVER_TEST GTest::gtest_main)
target_compile_definitions(tovelo_wayland_e2e_tests PRIVATE
  TOVELO_RECEIVER_BINARY="$<TARGET_FILE:tovelo-receiver>"
  TOVELO_PHONE_BINARY="$<TARGET_FILE:tovelo-phone>")
add_dependencies(tovelo_wayland_e2e_tests tovelo-receiver tovelo-phone)
add_test(NAME tovelo_wayland_e2e_tests COMMAND tovelo_wayland_e2e_tests)
set_tests_properties(tovelo_wayland_e2e_tests PROPERTIES LABELS wayland TIMEOUT 300)
