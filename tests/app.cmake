# The receiver as a whole: its command line and install place.
add_executable(tovelo_app_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/app/command_line_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/app/install_place_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/app/move_to_applications_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/support/mount_namespace.cpp")
target_include_directories(tovelo_app_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/support")
target_link_libraries(tovelo_app_tests PRIVATE tovelo_test_support tovelo_app GTest::gtest_main)
gtest_discover_tests(tovelo_app_tests DISCOVERY_TIMEOUT 60)

# The real program end to end: a private Xvfb, the Wi-Fi tests' private network and avahi-daemons
# (tests/support/netns_avahi.sh, shared fixture), isolated XDG folders and the phone simulator.
# Each test skips itself when Xvfb or the test network is missing.
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(TOVELO_X11_E2E REQUIRED IMPORTED_TARGET x11 xrandr xkbcommon)
add_executable(tovelo_app_e2e_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/app/receiver_end_to_end_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/app/receiver_process.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/support/net_test_namespace.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/support/bluez_stand_in.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/support/x11_test_server.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/support/x11_test_window.cpp")
target_include_directories(tovelo_app_e2e_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/support")
target_link_libraries(tovelo_app_e2e_tests PRIVATE tovelo_test_support tovelo_protocol tovelo_input_x11
  PkgConfig::TOVELO_X11_E2E
  PkgConfig::TOVELO_SYSTEMD nlohmann_json::nlohmann_json GTest::gtest_main)
target_compile_definitions(tovelo_app_e2e_tests PRIVATE
  TOVELO_RECEIVER_BINARY="$<TARGET_FILE:tovelo-receiver>"
  TOVELO_PHONE_BINARY="$<TARGET_FILE:tovelo-phone>"
  TOVELO_BLUEZ_TEMPLATE="${CMAKE_CURRENT_SOURCE_DIR}/support/bluez_le_peripheral.py")
add_dependencies(tovelo_app_e2e_tests tovelo-receiver tovelo-phone)
# They run the receiver in the shared test network's namespace: one at a time, inside its fixture.
gtest_discover_tests(tovelo_app_e2e_tests DISCOVERY_TIMEOUT 60
  PROPERTIES FIXTURES_REQUIRED tovelo_wifi_network RESOURCE_LOCK tovelo_wifi_network LABELS x11 TIMEOUT 180
             ENVIRONMENT "${TOVELO_TEST_NET_ENV}")

# A copy of the real program moving itself out of a private home's download folder.
add_executable(tovelo_move_e2e_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/app/move_end_to_end_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/app/receiver_process.cpp")
target_link_libraries(tovelo_move_e2e_tests PRIVATE GTest::gtest_main)
target_compile_definitions(tovelo_move_e2e_tests PRIVATE
  TOVELO_RECEIVER_BINARY="$<TARGET_FILE:tovelo-receiver>")
add_dependencies(tovelo_move_e2e_tests tovelo-receiver)
gtest_discover_tests(tovelo_move_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# Where the desktop module may come from, and the real program without a terminal when it cannot use it.
add_executable(tovelo_desktop_module_tests "${CMAKE_CURRENT_SOURCE_DIR}/app/desktop_module_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/app/receiver_process.cpp")
target_link_libraries(tovelo_desktop_module_tests PRIVATE tovelo_platform_qt_loader GTest::gtest_main)
target_compile_definitions(tovelo_desktop_module_tests PRIVATE
  TOVELO_RECEIVER_BINARY="$<TARGET_FILE:tovelo-receiver>"
  TOVELO_DESKTOP_MODULE="$<TARGET_FILE:tovelo-desktop>"
  TOVELO_NOTIFICATION_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/support/notification_service.py")
add_dependencies(tovelo_desktop_module_tests tovelo-receiver tovelo-desktop)
gtest_discover_tests(tovelo_desktop_module_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
