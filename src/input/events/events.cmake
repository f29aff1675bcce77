# The events the injector posts and the interface its backends implement, with the small rules the backends
# share (click runs, wheel steps, Linux input codes): headers only.
add_library(tovelo_input_events INTERFACE)
target_include_directories(tovelo_input_events INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}")
# The backends keep their deadlines on the receiver's monotonic clock.
target_link_libraries(tovelo_input_events INTERFACE tovelo_platform_dispatch)
