# Wire values: messages, frames, the stream parser, the pairing link, the datagram envelope, and the display text, Base64 and graphemes they use.
file(GLOB TOVELO_PROTOCOL_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/protocol/*.cpp")
add_executable(tovelo_protocol_tests ${TOVELO_PROTOCOL_TEST_SOURCES})
target_include_directories(tovelo_protocol_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/support")
target_link_libraries(tovelo_protocol_tests PRIVATE tovelo_protocol GTest::gtest_main)
gtest_discover_tests(tovelo_protocol_tests DISCOVERY_TIMEOUT 60)
