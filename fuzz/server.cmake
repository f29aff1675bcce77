# libFuzzer target for the server as a whole: interleaved connections, hostile reads and datagrams, genuine
# phones that are refused or let in and then send input of any content, the clock and closes.
add_executable(fuzz_server_sessions "${CMAKE_CURRENT_SOURCE_DIR}/fuzz_server_sessions.cpp")
target_link_libraries(fuzz_server_sessions PRIVATE tovelo_test_support tovelo_server)
target_link_options(fuzz_server_sessions PRIVATE -fsanitize=fuzzer)
