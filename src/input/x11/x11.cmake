# The X11 event backend (Xlib, XTEST, RandR and XKB, with libxkbcommon for keysyms) and the probe that says
# whether input events can be posted.
pkg_check_modules(TOVELO_X11 REQUIRED IMPORTED_TARGET x11 xtst xrandr xkbcommon)
set(_d "${CMAKE_CURRENT_SOURCE_DIR}/input/x11")
add_library(tovelo_input_x11 STATIC
  "${_d}/x11_event_poster.cpp" "${_d}/x11_keycode_pool.cpp" "${_d}/x11_keymap.cpp" "${_d}/x11_keysyms.cpp"
  "${_d}/x11_permission.cpp" "${_d}/x11_pointer_placement.cpp" "${_d}/x11_resources.cpp" "${_d}/x11_typist.cpp" "${_d}/x11_typing_plan.cpp"
  "${_d}/x11_quiet_errors.cpp" "${_d}/x11_xsettings.cpp")
target_include_directories(tovelo_input_x11 PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_input_x11 PUBLIC tovelo_input_events PRIVATE tovelo_platform_text PkgConfig::TOVELO_X11 Threads::Threads)
