# The receiver program: the composition root (library tovelo_app), which starts the front end of ui/, and the
# executable tovelo-receiver, placed where scripts/run.sh looks for it.
add_library(tovelo_app STATIC
  "${CMAKE_CURRENT_SOURCE_DIR}/app/command_line.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/app/receiver_app.cpp")
target_include_directories(tovelo_app PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_compile_definitions(tovelo_app PRIVATE TOVELO_VERSION="${PROJECT_VERSION}")
target_link_libraries(tovelo_app
  PUBLIC tovelo_app_lifecycle tovelo_server tovelo_transport tovelo_input tovelo_input_backends
         tovelo_platform_system tovelo_platform_dispatch tovelo_ui tovelo_platform_qt_loader tovelo_store)

add_executable(tovelo-receiver "${CMAKE_CURRENT_SOURCE_DIR}/app/main.cpp")
target_link_libraries(tovelo-receiver PRIVATE tovelo_app)
# The desktop front end's toolkit module, loaded at start from beside the executable.
add_dependencies(tovelo-receiver tovelo-desktop)
set_target_properties(tovelo-receiver PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/src")
