# Queues, timers and clocks (real ones on Asio, and the manual scheduler for tests) and the settings store.
find_package(nlohmann_json 3 REQUIRED)
add_library(tovelo_platform_dispatch STATIC
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/clock.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/asio_queue_core.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/asio_queue.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/serial_queue.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/global_queues.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/main_queue.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/manual_scheduler.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/settings_store.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/platform/file_settings_store.cpp")
target_include_directories(tovelo_platform_dispatch PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
# Every file that includes <asio.hpp> must see the same configuration. Asio picks aligned_alloc only if a
# standard header came before it, so files including it in different orders would free with the wrong
# deallocator; pinning the choice keeps them consistent.
target_compile_definitions(tovelo_platform_dispatch PUBLIC ASIO_STANDALONE ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(tovelo_platform_dispatch
  PUBLIC Threads::Threads
  PRIVATE nlohmann_json::nlohmann_json tovelo_platform_text)
