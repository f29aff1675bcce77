# Event posting: the interface between the injector and its backends, with its recording test double.
add_library(tovelo_platform_events STATIC "${CMAKE_CURRENT_SOURCE_DIR}/platform/events/recording_event_poster.cpp")
target_include_directories(tovelo_platform_events PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_platform_events PUBLIC tovelo_input_events)
