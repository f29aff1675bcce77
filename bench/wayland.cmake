# moveBy through the wlroots backend against a bare virtual-pointer motion loop, in a private headless sway
# (started as a throwaway user, so the benchmark runs as root).
pkg_check_modules(TOVELO_WAYLAND_BENCH REQUIRED IMPORTED_TARGET wayland-client)
add_executable(bench_wayland "${CMAKE_CURRENT_SOURCE_DIR}/bench_wayland.cpp")
get_target_property(_protocol_headers tovelo_input_wlroots TOVELO_PROTOCOL_HEADERS)
target_include_directories(bench_wayland PRIVATE "${_protocol_headers}" "${CMAKE_BINARY_DIR}/src/input/kwin/generated")
target_link_libraries(bench_wayland PRIVATE tovelo_input tovelo_input_wlroots tovelo_wayland_test_support
  PkgConfig::TOVELO_WAYLAND_BENCH benchmark::benchmark)
