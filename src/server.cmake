# The session server: MouseServer split by concern, and the host-address seam its pairing codes use.
file(GLOB TOVELO_SERVER_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/server/*.cpp")
add_library(tovelo_server STATIC ${TOVELO_SERVER_SOURCES})
target_include_directories(tovelo_server PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_server
  PUBLIC tovelo_protocol tovelo_platform_dispatch tovelo_store tovelo_platform_net tovelo_platform_system tovelo_platform_crypto)
