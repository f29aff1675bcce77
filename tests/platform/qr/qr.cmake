# QR codes of pairing links.
add_executable(tovelo_platform_qr_tests "${CMAKE_CURRENT_SOURCE_DIR}/platform/qr/qr_code_test.cpp")
target_link_libraries(tovelo_platform_qr_tests PRIVATE tovelo_platform_qr GTest::gtest_main)
gtest_discover_tests(tovelo_platform_qr_tests DISCOVERY_TIMEOUT 60)
