# Loopback round trips of the Wi-Fi path against bare UDP and TCP echoes, motion at 1 kHz under a load of
# 200 handshaking connections (acknowledgement p99, motion loss, resident memory), and how soon a phone
# with a stored key gets in after a flood of connections.
add_executable(bench_wifi "${CMAKE_CURRENT_SOURCE_DIR}/bench_wifi.cpp")
target_link_libraries(bench_wifi PRIVATE tovelo_test_support tovelo_transport tovelo_phone
  benchmark::benchmark)
