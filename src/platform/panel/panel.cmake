# The toolkit-free description of the panel that every front end draws (header only).
add_library(tovelo_platform_panel INTERFACE)
target_include_directories(tovelo_platform_panel INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}")
