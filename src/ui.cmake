# What the user sees and reads: the panel (its state, its texts and the toolkit-free view every front end
# draws), the terminal front end and the desktop one. The desktop's toolkit, Qt, is the module built in
# ui/qt/qt.cmake; these parts reach it only through its Qt-free header.
add_library(tovelo_ui_panel_view INTERFACE)
target_include_directories(tovelo_ui_panel_view INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}")

add_library(tovelo_ui STATIC
  "${CMAKE_CURRENT_SOURCE_DIR}/ui/desktop/desktop_front_end.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/ui/panel/panel_model.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/ui/panel/panel_text.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/ui/panel/transport_texts.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/ui/terminal/terminal_front_end.cpp")
target_include_directories(tovelo_ui PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_ui
  PUBLIC tovelo_ui_panel_view tovelo_server tovelo_transport tovelo_input tovelo_input_backends
         tovelo_platform_dispatch tovelo_platform_qr tovelo_platform_text tovelo_store)
