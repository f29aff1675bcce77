# The approved-phone store.
add_library(tovelo_app_store STATIC "${CMAKE_CURRENT_SOURCE_DIR}/app/approval_store.cpp")
target_include_directories(tovelo_app_store PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_app_store
  PUBLIC tovelo_platform_dispatch tovelo_protocol
  PRIVATE nlohmann_json::nlohmann_json tovelo_platform_text)
