# libFuzzer target for the secure channel: forged sealed messages and hostile public keys.
add_executable(fuzz_secure_channel "${CMAKE_CURRENT_SOURCE_DIR}/fuzz_secure_channel.cpp")
target_link_libraries(fuzz_secure_channel PRIVATE tovelo_protocol)
target_link_options(fuzz_secure_channel PRIVATE -fsanitize=fuzzer)
