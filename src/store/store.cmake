# The approved-phone store, below the server: the server reads and changes approvals through it.
add_library(tovelo_store STATIC "${CMAKE_CURRENT_SOURCE_DIR}/store/approval_store.cpp")
target_include_directories(tovelo_store PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_store
  PUBLIC tovelo_platform_dispatch tovelo_platform_system tovelo_protocol
  PRIVATE nlohmann_json::nlohmann_json tovelo_platform_text)
