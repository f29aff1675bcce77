# The real receiver on KDE Plasma and GNOME, each in a private headless compositor, driven by the phone simulator
# over loopback and watched by the recording client. Skips a desktop whose compositor is not installed.
add_executable(tovelo_desktops_e2e_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/desktops/receiver_on_desktops_test.cpp")
target_link_libraries(tovelo_desktops_e2e_tests PRIVATE tovelo_test_support tovelo_protocol
  tovelo_input_mutter
  tovelo_wayland_test_support GTest::gtest_main)
target_compile_definitions(tovelo_desktops_e2e_tests PRIVATE
  TOVELO_RECEIVER_BINARY="$<TARGET_FILE:tovelo-receiver>"
  TOVELO_PHONE_BINARY="$<TARGET_FILE:tovelo-phone>")
add_dependencies(tovelo_desktops_e2e_tests tovelo-receiver tovelo-phone)
add_test(NAME tovelo_desktops_e2e_tests COMMAND tovelo_desktops_e2e_tests)
set_tests_properties(tovelo_desktops_e2e_tests PROPERTIES LABELS wayland TIMEOUT 300)
