# Wire values: messages, frames, the stream parser, the pairing link, the datagram envelope, and the secure
# channel in both roles; the motion path must not touch the heap.
file(GLOB TOVELO_PROTOCOL_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/protocol/*.cpp")
add_executable(tovelo_protocol_tests ${TOVELO_PROTOCOL_TEST_SOURCES})
target_link_libraries(tovelo_protocol_tests PRIVATE tovelo_test_support tovelo_heap_counter tovelo_protocol
  tovelo_platform_crypto GTest::gtest_main)
gtest_discover_tests(tovelo_protocol_tests DISCOVERY_TIMEOUT 60)
