# The server's pointer-motion path against a bare decrypt, heap use per message, and session memory.
add_executable(bench_server "${CMAKE_CURRENT_SOURCE_DIR}/bench_server.cpp")
target_link_libraries(bench_server PRIVATE tovelo_test_support tovelo_heap_counter tovelo_server
  OpenSSL::Crypto benchmark::benchmark)
