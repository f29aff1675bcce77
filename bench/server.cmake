# The server's pointer-motion path against a bare decrypt, heap use per message, and session memory.
add_executable(bench_server "${CMAKE_CURRENT_SOURCE_DIR}/bench_server.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/support/heap_counter.cpp")
target_link_libraries(bench_server PRIVATE tovelo_server OpenSSL::Crypto benchmark::benchmark)
target_include_directories(bench_server PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
