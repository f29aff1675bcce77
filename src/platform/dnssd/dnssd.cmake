# DNS-SD publication, browsing and the published host name through avahi-client, driven from an Asio queue.
pkg_check_modules(TOVELO_AVAHI REQUIRED IMPORTED_TARGET avahi-client)
set(_d "${CMAKE_CURRENT_SOURCE_DIR}/platform/dnssd")
add_library(tovelo_platform_dnssd STATIC "${_d}/avahi_poll.cpp" "${_d}/avahi_publisher.cpp" "${_d}/avahi_browser.cpp"
  "${_d}/avahi_host_name.cpp")
target_include_directories(tovelo_platform_dnssd PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_platform_dnssd PUBLIC tovelo_platform_dispatch PRIVATE PkgConfig::TOVELO_AVAHI)
