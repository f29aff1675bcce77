# pairingKeyFor over 100 stored phones (a read and a JSON decode per call) against a bare in-memory lookup.
add_executable(bench_store "${CMAKE_CURRENT_SOURCE_DIR}/bench_store.cpp")
target_link_libraries(bench_store PRIVATE tovelo_test_support tovelo_store tovelo_platform_dispatch
  benchmark::benchmark)
