# The crypto layer, also against published vectors (one case checks the secure channel's refusal of invalid
# curve points from those vectors, so this binary links the protocol too).
find_package(nlohmann_json 3 REQUIRED)
add_executable(tovelo_platform_crypto_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/crypto/crypto_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/crypto/crypto_vectors_test.cpp")
target_link_libraries(tovelo_platform_crypto_tests PRIVATE tovelo_test_support tovelo_platform_crypto
  tovelo_protocol nlohmann_json::nlohmann_json GTest::gtest_main)
target_compile_definitions(tovelo_platform_crypto_tests PRIVATE TOVELO_VECTORS_DIR="${TOVELO_VECTORS_DIR}")
gtest_discover_tests(tovelo_platform_crypto_tests DISCOVERY_TIMEOUT 60)
