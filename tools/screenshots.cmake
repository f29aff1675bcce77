# The README's pictures of the desktop front end, drawn by its own widgets (scripts/screenshots.sh).
add_executable(tovelo-panel-screenshots "${CMAKE_CURRENT_SOURCE_DIR}/panel_screenshots.cpp")
find_package(Qt6 REQUIRED COMPONENTS Widgets)
target_link_libraries(tovelo-panel-screenshots PRIVATE tovelo_ui tovelo_platform_qt Qt6::Widgets)
