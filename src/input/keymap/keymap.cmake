# Keyboard layouts: which keys of the user's layout type which characters (libxkbcommon), and the keymap a
# Wayland compositor gives its clients. Used by the event backends that type through the user's layout.
pkg_check_modules(TOVELO_XKB REQUIRED IMPORTED_TARGET wayland-client xkbcommon)
set(_d "${CMAKE_CURRENT_SOURCE_DIR}/input/keymap")
add_library(tovelo_input_keymap STATIC "${_d}/layout_keys.cpp" "${_d}/seat_keymap.cpp")
target_include_directories(tovelo_input_keymap PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_input_keymap PUBLIC PkgConfig::TOVELO_XKB)
