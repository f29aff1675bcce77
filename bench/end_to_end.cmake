# One pointer motion from the phone's datagram to an ordinary window, per backend, against a bare program
# posting the same motion through the same interface: X11 on a private Xvfb, wlroots in a private headless sway,
# KWin and Mutter in private headless sessions.
add_executable(bench_end_to_end
  "${CMAKE_CURRENT_SOURCE_DIR}/bench_end_to_end.cpp"
  "${CMAKE_SOURCE_DIR}/tests/support/x11_test_server.cpp")
get_target_property(_protocol_headers tovelo_input_wlroots TOVELO_PROTOCOL_HEADERS)
target_include_directories(bench_end_to_end PRIVATE "${_protocol_headers}" "${CMAKE_SOURCE_DIR}/tests"
  "${CMAKE_BINARY_DIR}/src/input/kwin/generated")
target_link_libraries(bench_end_to_end PRIVATE tovelo_test_support tovelo_server tovelo_input tovelo_input_x11
  tovelo_input_wlroots tovelo_input_kwin tovelo_input_mutter tovelo_wayland_test_support PkgConfig::TOVELO_X11_BENCH
  PkgConfig::TOVELO_DESKTOPS_BENCH
  OpenSSL::Crypto)
