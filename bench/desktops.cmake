# moveBy through the KWin and Mutter backends against bare loops of the same protocol call, each in a private
# headless compositor (tests/support/desktop_test_session.cpp).
pkg_check_modules(TOVELO_DESKTOPS_BENCH REQUIRED IMPORTED_TARGET wayland-client libsystemd)
add_executable(bench_desktops "${CMAKE_CURRENT_SOURCE_DIR}/bench_desktops.cpp")
get_target_property(_protocol_headers tovelo_input_wlroots TOVELO_PROTOCOL_HEADERS)
target_include_directories(bench_desktops PRIVATE "${CMAKE_BINARY_DIR}/src/input/kwin/generated" "${_protocol_headers}")
target_link_libraries(bench_desktops PRIVATE tovelo_input tovelo_input_kwin tovelo_input_mutter
  tovelo_wayland_test_support PkgConfig::TOVELO_DESKTOPS_BENCH benchmark::benchmark)
