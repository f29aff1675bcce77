# moveBy with the X11 backend against a bare XTEST motion loop, and typing throughput, on a private Xvfb.
pkg_check_modules(TOVELO_X11_BENCH REQUIRED IMPORTED_TARGET x11 xtst xrandr xkbcommon)
add_executable(bench_input
  "${CMAKE_CURRENT_SOURCE_DIR}/bench_input.cpp"
  "${CMAKE_SOURCE_DIR}/tests/support/x11_test_server.cpp"
  "${CMAKE_SOURCE_DIR}/tests/support/x11_test_window.cpp")
target_include_directories(bench_input PRIVATE "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(bench_input PRIVATE tovelo_input tovelo_input_x11 PkgConfig::TOVELO_X11_BENCH
  benchmark::benchmark)

# Characters lost or changed, and typing speed, as ordinary applications (Tk, GTK, Qt, xterm) receive typed text.
find_package(nlohmann_json 3 REQUIRED)
add_executable(bench_typing
  "${CMAKE_CURRENT_SOURCE_DIR}/bench_typing.cpp"
  "${CMAKE_SOURCE_DIR}/tests/support/x11_foreign_text.cpp"
  "${CMAKE_SOURCE_DIR}/tests/support/x11_test_server.cpp"
  "${CMAKE_SOURCE_DIR}/tests/support/x11_witness.cpp")
target_include_directories(bench_typing PRIVATE "${CMAKE_SOURCE_DIR}/tests")
target_compile_definitions(bench_typing PRIVATE TOVELO_WITNESS_DIR="${CMAKE_SOURCE_DIR}/tests/support/witnesses")
target_link_libraries(bench_typing PRIVATE tovelo_input tovelo_input_x11 tovelo_platform_text
  PkgConfig::TOVELO_X11_BENCH nlohmann_json::nlohmann_json)
