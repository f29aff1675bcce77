# Cryptographic primitives on OpenSSL 3: random bytes, hashes, HKDF, P-256 and AES-256-GCM.
add_library(tovelo_platform_crypto STATIC "${CMAKE_CURRENT_SOURCE_DIR}/platform/crypto/crypto.cpp")
target_include_directories(tovelo_platform_crypto PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovelo_platform_crypto PUBLIC tovelo_base OpenSSL::Crypto)
