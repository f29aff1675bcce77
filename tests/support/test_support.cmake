# What tests, benchmarks, fuzz targets and tools share, never linked into the product (scripts/check-layers.sh
# checks that src/ includes nothing from here). Included once from the top-level CMakeLists.txt, so every one of
# them sees the same targets; files include its headers as "support/<name>.hpp".
#
# Test doubles are named by what they do in place of the real part:
#   Recording<Part>  keeps every call for the test to read back (RecordingEventPoster, RecordingInjector);
#   Manual<Part>     moves or reports only when the test says so (ManualScheduler, ManualSleepObserver,
#                    ManualPathMonitor);
#   Fixed<Part>      answers what the test set (FixedPowerSource, FixedWifiInfo);
#   Fake<Part>       works like the real part, without the system behind it (FakeSettingsStore, FakeLoginItem).
# The header-only doubles need the library of the part they stand in for, which their users link anyway.
#
# Plain C++ with no test framework, so that the libFuzzer build (clang, -fsanitize=fuzzer-no-link) compiles it.
add_library(tovelo_test_support STATIC
  "${CMAKE_CURRENT_LIST_DIR}/manual_scheduler.cpp")
target_include_directories(tovelo_test_support PUBLIC "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(tovelo_test_support PUBLIC tovelo_platform_dispatch tovelo_input_events tovelo_base)

# Counts heap allocations and live bytes of the whole process by replacing operator new, so it is a library of
# its own: only the binaries that measure allocations link it.
add_library(tovelo_heap_counter STATIC "${CMAKE_CURRENT_LIST_DIR}/heap_counter.cpp")
target_include_directories(tovelo_heap_counter PUBLIC "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(tovelo_heap_counter PUBLIC OpenSSL::Crypto)

if(NOT TOVELO_FUZZ)
# The compositor environments of the Wayland, KWin and Mutter tests and benchmarks: sway as a throwaway user,
# KWin and Mutter in private headless sessions, and the recording client (tovelo-wayland-recorder) as a child
  # process.
  find_package(nlohmann_json 3 REQUIRED)
  pkg_check_modules(TOVELO_TEST_SUPPORT_WAYLAND REQUIRED IMPORTED_TARGET wayland-client xkbcommon)
  pkg_get_variable(TOVELO_TEST_SUPPORT_PROTOCOLS wayland-protocols pkgdatadir)
  pkg_get_variable(TOVELO_TEST_SUPPORT_SCANNER wayland-scanner wayland_scanner)
  set(_gen "${CMAKE_BINARY_DIR}/tests/support/generated")
  file(MAKE_DIRECTORY "${_gen}")
  set(_xdg_shell "${TOVELO_TEST_SUPPORT_PROTOCOLS}/stable/xdg-shell/xdg-shell.xml")
  add_custom_command(
    OUTPUT "${_gen}/xdg-shell-client-protocol.h" "${_gen}/xdg-shell-protocol.c"
COMMAND "${TOVELO_TEST_SUPPORT_SCANNER}" client-header "${_xdg_shell}" "${_gen}/xdg-shell-client-protocol.h"
    COMMAND "${TOVELO_TEST_SUPPORT_SCANNER}" private-code "${_xdg_shell}" "${_gen}/xdg-shell-protocol.c"
    DEPENDS "${_xdg_shell}" VERBATIM)

  add_executable(tovelo-wayland-recorder "${CMAKE_CURRENT_LIST_DIR}/wayland_recorder.cpp"
    "${_gen}/xdg-shell-client-protocol.h" "${_gen}/xdg-shell-protocol.c")
  target_include_directories(tovelo-wayland-recorder PRIVATE "${_gen}")
  target_link_libraries(tovelo-wayland-recorder PRIVATE PkgConfig::TOVELO_TEST_SUPPORT_WAYLAND
    nlohmann_json::nlohmann_json)

  add_library(tovelo_wayland_test_support STATIC
    "${CMAKE_CURRENT_LIST_DIR}/sway_test_compositor.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/desktop_test_session.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/wayland_recorder_window.cpp"
    "${CMAKE_SOURCE_DIR}/tests/app/receiver_process.cpp")
  target_include_directories(tovelo_wayland_test_support PUBLIC "${CMAKE_CURRENT_LIST_DIR}"
    "${CMAKE_SOURCE_DIR}/tests/app")
  target_link_libraries(tovelo_wayland_test_support PUBLIC nlohmann_json::nlohmann_json Threads::Threads)
  target_compile_definitions(tovelo_wayland_test_support PUBLIC
    TOVELO_WAYLAND_RECORDER="$<TARGET_FILE:tovelo-wayland-recorder>")
  add_dependencies(tovelo_wayland_test_support tovelo-wayland-recorder)
  unset(_gen)
  unset(_xdg_shell)
endif()
