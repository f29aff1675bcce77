# QR codes of the pairing link through libqrencode.
pkg_check_modules(TOVELO_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
add_library(tovelo_platform_qr STATIC "${CMAKE_CURRENT_SOURCE_DIR}/platform/qr/qr_code.cpp")
target_include_directories(tovelo_platform_qr PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_platform_qr PRIVATE PkgConfig::TOVELO_QRENCODE)
set_target_properties(tovelo_platform_qr PROPERTIES POSITION_INDEPENDENT_CODE ON)
