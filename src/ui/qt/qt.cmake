# The desktop front end's toolkit: Qt 6 Widgets for the panel, the tray item and the dialogs, and the main
# queue on Qt's event loop. Its headers are free of Qt. The receiver loads it as a module
# (libtovelo-desktop.so) only when it shows itself on the desktop, so that the check mode, which the
# permission probe starts every few seconds, and the terminal never load Qt's libraries.
find_package(Qt6 6.2 REQUIRED COMPONENTS Core Gui Widgets DBus)
pkg_check_modules(TOVELO_XCB REQUIRED IMPORTED_TARGET xcb)
set(_q "${CMAKE_CURRENT_SOURCE_DIR}/ui/qt")
qt_add_resources(_tovelo_qt_icons "${_q}/qt_icons.qrc")
# Whether a display can be reached, asked by the loader and by the module alike.
add_library(tovelo_platform_qt_display STATIC "${_q}/qt_display.cpp")
target_include_directories(tovelo_platform_qt_display PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
set_target_properties(tovelo_platform_qt_display PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(tovelo_platform_qt_display PRIVATE PkgConfig::TOVELO_XCB)

add_library(tovelo_platform_qt STATIC
  "${_q}/qt_main_queue.cpp" "${_q}/qt_desktop.cpp" "${_q}/qt_panel.cpp" "${_q}/qt_look.cpp" ${_tovelo_qt_icons})
target_include_directories(tovelo_platform_qt PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
set_target_properties(tovelo_platform_qt PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(tovelo_platform_qt
  PUBLIC tovelo_ui_panel_view
  PRIVATE tovelo_platform_qr tovelo_platform_qt_display Qt6::Widgets Qt6::DBus PkgConfig::TOVELO_XCB
          Threads::Threads)

add_library(tovelo-desktop MODULE "${_q}/qt_module.cpp")
target_link_libraries(tovelo-desktop PRIVATE tovelo_platform_qt)
set_target_properties(tovelo-desktop PROPERTIES
  PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/src" INSTALL_RPATH "\$ORIGIN")

add_library(tovelo_platform_qt_loader STATIC "${_q}/qt_loader.cpp" "${_q}/module_folder.cpp")
target_include_directories(tovelo_platform_qt_loader PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_platform_qt_loader
  PUBLIC tovelo_ui_panel_view PRIVATE tovelo_platform_qt_display ${CMAKE_DL_LIBS})
# A developer's build loads the module from beside the executable, but only there: any other copy looks
# in its own lib/tovelo-receiver/ (see qt_loader.cpp).
target_compile_definitions(tovelo_platform_qt_loader PRIVATE
  TOVELO_BUILD_MODULE_DIR="$<TARGET_FILE_DIR:tovelo-desktop>")
