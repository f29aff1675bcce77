# The sd-bus helpers on a private peer connection (no bus daemon).
add_executable(tovelo_platform_bus_tests "${CMAKE_CURRENT_SOURCE_DIR}/platform/bus/sd_bus_helpers_test.cpp")
target_link_libraries(tovelo_platform_bus_tests PRIVATE tovelo_platform_bus GTest::gtest_main)
gtest_discover_tests(tovelo_platform_bus_tests DISCOVERY_TIMEOUT 60)
