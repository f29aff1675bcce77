# Text from the platform: the display form of untrusted texts, grapheme clusters and Base64.
add_executable(tovelo_platform_text_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/text/base64_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/text/display_text_test.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/text/text_segmentation_test.cpp")
target_link_libraries(tovelo_platform_text_tests PRIVATE tovelo_platform_text GTest::gtest_main)
gtest_discover_tests(tovelo_platform_text_tests DISCOVERY_TIMEOUT 60)
