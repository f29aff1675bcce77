# The receiver's lifecycle around MouseServer: start and stop, Wi-Fi restarts, timers, settings and the
# permission probe.
file(GLOB TOVELO_SERVER_LIFECYCLE_SOURCES CONFIGURE_DEPENDS
  "${CMAKE_CURRENT_SOURCE_DIR}/server/server_lifecycle.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/server/lifecycle_*.cpp")
add_library(tovelo_server_lifecycle STATIC ${TOVELO_SERVER_LIFECYCLE_SOURCES})
target_include_directories(tovelo_server_lifecycle PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_server_lifecycle
  PUBLIC tovelo_server tovelo_platform_system tovelo_platform_dispatch tovelo_store tovelo_platform_crypto)
