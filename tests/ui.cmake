# The terminal front end and the panel's texts on the manual scheduler.
add_executable(tovelo_ui_tests "${CMAKE_CURRENT_SOURCE_DIR}/ui/terminal_front_end_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/ui/transport_texts_test.cpp")
target_include_directories(tovelo_ui_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/support")
target_link_libraries(tovelo_ui_tests PRIVATE tovelo_test_support tovelo_app_lifecycle tovelo_ui GTest::gtest_main)
gtest_discover_tests(tovelo_ui_tests DISCOVERY_TIMEOUT 60)

# The desktop front end's widgets on Qt's offscreen platform, on the manual scheduler.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
add_executable(tovelo_desktop_front_end_tests "${CMAKE_CURRENT_SOURCE_DIR}/ui/desktop_front_end_test.cpp")
target_include_directories(tovelo_desktop_front_end_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/support")
target_link_libraries(tovelo_desktop_front_end_tests PRIVATE tovelo_test_support tovelo_app_lifecycle tovelo_ui tovelo_platform_qt
  Qt6::Widgets Qt6::Test GTest::gtest)
gtest_discover_tests(tovelo_desktop_front_end_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# The tray item on a private Xvfb and session bus: with a StatusNotifierWatcher stand-in, and without one.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(tovelo_desktop_tray_tests "${CMAKE_CURRENT_SOURCE_DIR}/ui/desktop_tray_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/support/x11_test_server.cpp")
target_include_directories(tovelo_desktop_tray_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/support")
target_link_libraries(tovelo_desktop_tray_tests PRIVATE tovelo_test_support tovelo_app_lifecycle tovelo_ui tovelo_platform_qt
  Qt6::Widgets GTest::gtest
  PkgConfig::TOVELO_X11_E2E)
target_compile_definitions(tovelo_desktop_tray_tests PRIVATE
  TOVELO_WATCHER_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/support/status_notifier_watcher.py")
add_test(NAME DesktopTray.WithAWatcher COMMAND tovelo_desktop_tray_tests)
set_tests_properties(DesktopTray.WithAWatcher PROPERTIES ENVIRONMENT "TOVELO_TRAY_WATCHER=1" LABELS x11
  TIMEOUT 60)
add_test(NAME DesktopTray.WithoutAWatcher COMMAND tovelo_desktop_tray_tests)
set_tests_properties(DesktopTray.WithoutAWatcher PROPERTIES LABELS x11 TIMEOUT 60)

# The approval question in a private headless sway, through Qt's Wayland platform: it floats at its own size.
# One sway for the whole program; it skips itself without sway, without root or without qt6-wayland.
if(TARGET tovelo_wayland_test_support)
  add_executable(tovelo_desktop_sway_tests "${CMAKE_CURRENT_SOURCE_DIR}/ui/desktop_on_sway_test.cpp")
  target_link_libraries(tovelo_desktop_sway_tests PRIVATE tovelo_wayland_test_support tovelo_ui tovelo_platform_qt
    Qt6::Widgets GTest::gtest GTest::gtest_main)
  add_test(NAME tovelo_desktop_sway_tests COMMAND tovelo_desktop_sway_tests)
  set_tests_properties(tovelo_desktop_sway_tests PROPERTIES LABELS wayland TIMEOUT 120)
  if(TOVELO_SANITIZE)
    set_tests_properties(tovelo_desktop_sway_tests PROPERTIES ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan-suppressions-qt-wayland.txt:print_suppressions=0")
  endif()
endif()
