# Event posting: the interface between the injector and its backends, headers only.
add_library(tovelo_platform_events INTERFACE)
target_include_directories(tovelo_platform_events INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}")
