# Event posting: the interface with its recording test double, and the X11 backend (Xlib, XTEST,
# RandR) with the probe that says whether input events can be posted.
add_library(tovelo_platform_events STATIC "${CMAKE_CURRENT_SOURCE_DIR}/platform/recording_event_poster.cpp")
target_include_directories(tovelo_platform_events PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")

pkg_check_modules(TOVELO_X11 REQUIRED IMPORTED_TARGET x11 xtst xrandr)
add_library(tovelo_platform_x11 STATIC
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/x11_event_poster.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/x11_keycode_pool.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/x11_permission.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/x11_quiet_errors.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/x11_xsettings.cpp")
target_include_directories(tovelo_platform_x11 PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_platform_x11 PUBLIC tovelo_platform_events PRIVATE PkgConfig::TOVELO_X11 Threads::Threads)
