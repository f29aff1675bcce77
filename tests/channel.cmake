# The crypto layer against published vectors, and the secure channel in both roles.
find_package(nlohmann_json 3 REQUIRED)
add_executable(tovelo_channel_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/channel/crypto_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/channel/crypto_vectors_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/channel/secure_channel_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/channel/secure_channel_allocation_test.cpp")
target_link_libraries(tovelo_channel_tests PRIVATE tovelo_test_support tovelo_heap_counter tovelo_protocol
  tovelo_platform_crypto
  nlohmann_json::nlohmann_json GTest::gtest_main)
target_compile_definitions(tovelo_channel_tests PRIVATE TOVELO_VECTORS_DIR="${TOVELO_VECTORS_DIR}")
gtest_discover_tests(tovelo_channel_tests DISCOVERY_TIMEOUT 60)
