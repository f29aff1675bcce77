# One sealed motion frame through a write to the command characteristic against the same through
# receiveBytes, and heap allocations per frame.
add_executable(bench_bluetooth "${CMAKE_CURRENT_SOURCE_DIR}/bench_bluetooth.cpp")
target_link_libraries(bench_bluetooth PRIVATE tovelo_test_support tovelo_heap_counter tovelo_transport
  benchmark::benchmark OpenSSL::Crypto)
