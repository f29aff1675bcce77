# Input injection: the injector that turns phone input into synthetic events, and its table of keys
# (tovelo_input); the choice of backend for the session (tovelo_input_backends). The events and the backends
# live in the folders below input/, each with its own fragment.
add_library(tovelo_input STATIC "${CMAKE_CURRENT_SOURCE_DIR}/input/input_injector.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/key_chords.cpp")
target_include_directories(tovelo_input PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_input PUBLIC tovelo_input_events tovelo_platform_text tovelo_protocol)

add_library(tovelo_input_backends STATIC "${CMAKE_CURRENT_SOURCE_DIR}/input/chosen_event_poster.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/input/event_backends.cpp")
target_include_directories(tovelo_input_backends PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_input_backends
  PUBLIC tovelo_input_events PRIVATE tovelo_input_x11 tovelo_input_wlroots tovelo_input_kwin tovelo_input_mutter
         tovelo_input_wayland)
