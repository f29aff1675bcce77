# System seams: pure rules table-tested, the Linux parts exercised against real kernels and a private D-Bus,
# and the settings file.
find_package(nlohmann_json 3 REQUIRED)
file(GLOB TOVELO_SYSTEM_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/platform/system/*.cpp")
add_executable(tovelo_platform_system_tests ${TOVELO_SYSTEM_TEST_SOURCES})
# sd-bus plays logind on the test's private bus.
target_link_libraries(tovelo_platform_system_tests PRIVATE tovelo_test_support tovelo_platform_system
  PkgConfig::TOVELO_SYSTEMD nlohmann_json::nlohmann_json GTest::gtest_main)
gtest_discover_tests(tovelo_platform_system_tests DISCOVERY_TIMEOUT 60)
