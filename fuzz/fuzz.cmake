# libFuzzer targets for the wire values; each checks a round-trip or bound property and aborts on a violation.
foreach(_target IN ITEMS mouse_message frame frame_parser pairing_link datagram_envelope)
  add_executable(fuzz_${_target} "${CMAKE_CURRENT_SOURCE_DIR}/fuzz_${_target}.cpp")
  target_link_libraries(fuzz_${_target} PRIVATE tovelo_protocol)
  target_link_options(fuzz_${_target} PRIVATE -fsanitize=fuzzer)
endforeach()
