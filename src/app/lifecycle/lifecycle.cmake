# The receiver's lifecycle around MouseServer: start and stop, Wi-Fi restarts, timers, opening at login, the
# computer's identity and the input permission. It belongs to the app, which drives the server; the front ends
# reach it through server/server_lifecycle.hpp.
set(_d "${CMAKE_CURRENT_SOURCE_DIR}/app/lifecycle")
add_library(tovelo_app_lifecycle STATIC "${_d}/receiver_lifecycle.cpp" "${_d}/input_permission.cpp")
target_include_directories(tovelo_app_lifecycle PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_app_lifecycle
  PUBLIC tovelo_server tovelo_platform_system tovelo_platform_dispatch tovelo_store tovelo_platform_crypto)
