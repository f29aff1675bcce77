# The desktop front end's toolkit: Qt 6 Widgets for the panel, the tray item and the dialogs, and the main
# queue on Qt's event loop. The headers it exports are free of Qt.
find_package(Qt6 6.2 REQUIRED COMPONENTS Core Gui Widgets)
pkg_check_modules(TOVELO_XCB REQUIRED IMPORTED_TARGET xcb)
set(_q "${CMAKE_CURRENT_SOURCE_DIR}/platform/qt")
qt_add_resources(_tovelo_qt_icons "${_q}/qt_icons.qrc")
add_library(tovelo_platform_qt STATIC
  "${_q}/qt_main_queue.cpp" "${_q}/qt_desktop.cpp" "${_q}/qt_panel.cpp" "${_q}/qt_look.cpp" ${_tovelo_qt_icons})
target_include_directories(tovelo_platform_qt PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_platform_qt
  PUBLIC tovelo_platform_dispatch tovelo_platform_panel
  PRIVATE tovelo_platform_qr Qt6::Widgets PkgConfig::TOVELO_XCB)
