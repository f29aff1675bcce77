# Input injection: the injector that turns phone input into synthetic events, and its table of keys.
add_library(tovelo_input STATIC "${CMAKE_CURRENT_SOURCE_DIR}/input/input_injector.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/key_chords.cpp")
target_include_directories(tovelo_input PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_input PUBLIC tovelo_platform_events tovelo_platform_text tovelo_protocol)
