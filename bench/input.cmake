# moveBy with the X11 backend against a bare XTEST motion loop, and typing throughput, on a private Xvfb.
pkg_check_modules(TOVELO_X11_BENCH REQUIRED IMPORTED_TARGET x11 xtst xrandr)
add_executable(bench_input
  "${CMAKE_CURRENT_SOURCE_DIR}/bench_input.cpp"
  "${CMAKE_SOURCE_DIR}/tests/support/x11_test_server.cpp"
  "${CMAKE_SOURCE_DIR}/tests/support/x11_test_window.cpp")
target_include_directories(bench_input PRIVATE "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(bench_input PRIVATE tovelo_input tovelo_platform_x11 PkgConfig::TOVELO_X11_BENCH
  benchmark::benchmark)
