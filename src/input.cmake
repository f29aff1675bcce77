# Input injection: the injector that turns phone input into synthetic events.
add_library(tovelo_input STATIC "${CMAKE_CURRENT_SOURCE_DIR}/input/input_injector.cpp")
target_include_directories(tovelo_input PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_input PUBLIC tovelo_platform_events tovelo_platform_text)
