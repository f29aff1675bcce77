# Cost of opening a sealed motion message against a bare AES-GCM open, and of one responder handshake.
add_executable(bench_channel "${CMAKE_CURRENT_SOURCE_DIR}/bench_channel.cpp")
target_link_libraries(bench_channel PRIVATE tovelo_test_support tovelo_heap_counter tovelo_protocol
  tovelo_platform_crypto OpenSSL::Crypto
  benchmark::benchmark)
