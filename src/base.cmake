# What every layer uses: byte strings, results, UUIDs and UTF-8. It depends on nothing of the project.
add_library(tovelo_base STATIC "${CMAKE_CURRENT_SOURCE_DIR}/base/uuid.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/base/utf8.cpp")
target_include_directories(tovelo_base PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
