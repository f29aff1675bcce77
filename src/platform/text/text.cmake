# Text facilities from the platform: grapheme clusters, code points and the display form of untrusted texts
# (ICU), and Base64 (OpenSSL).
set(_d "${CMAKE_CURRENT_SOURCE_DIR}/platform/text")
add_library(tovelo_platform_text STATIC "${_d}/text_segmentation.cpp" "${_d}/code_points.cpp"
  "${_d}/display_text.cpp" "${_d}/base64.cpp")
target_include_directories(tovelo_platform_text PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_platform_text PUBLIC ICU::uc ICU::i18n OpenSSL::Crypto)
