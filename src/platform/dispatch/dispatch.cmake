# Queues, timers and clocks on Asio (the manual scheduler of the tests is in tests/support).
set(_d "${CMAKE_CURRENT_SOURCE_DIR}/platform/dispatch")
add_library(tovelo_platform_dispatch STATIC
  "${_d}/clock.cpp" "${_d}/asio_queue_core.cpp" "${_d}/asio_queue.cpp" "${_d}/serial_queue.cpp"
  "${_d}/global_queues.cpp" "${_d}/main_queue.cpp")
target_include_directories(tovelo_platform_dispatch PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
# Every file that includes <asio.hpp> must see the same configuration. Asio picks aligned_alloc only if a
# standard header came before it, so files including it in different orders would free with the wrong
# deallocator; pinning the choice keeps them consistent.
target_compile_definitions(tovelo_platform_dispatch PUBLIC ASIO_STANDALONE ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(tovelo_platform_dispatch PUBLIC Threads::Threads)
