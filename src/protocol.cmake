# Wire protocol: messages, frames, stream framing, the secure channel, the pairing link and the datagram envelope.
file(GLOB TOVELO_PROTOCOL_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/protocol/*.cpp")
add_library(tovelo_protocol STATIC ${TOVELO_PROTOCOL_SOURCES})
target_include_directories(tovelo_protocol PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_protocol PUBLIC tovelo_base tovelo_platform_crypto tovelo_platform_text)
