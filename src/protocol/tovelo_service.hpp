// Protocol constants shared by the phone and the receiver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovelo::ToveloService {

inline constexpr std::string_view serviceType = "_tovelo._tcp";
inline constexpr std::string_view serviceUUID = "7A3B0001-9C5E-4D2A-8F31-2B6E1C0D4A10";
inline constexpr std::string_view commandUUID = "7A3B0002-9C5E-4D2A-8F31-2B6E1C0D4A10";
inline constexpr std::string_view statusUUID = "7A3B0003-9C5E-4D2A-8F31-2B6E1C0D4A10";
inline constexpr uint8_t protocolVersion = 2;
inline constexpr std::size_t maxNameBytes = 100;  // UTF-8 bytes of a name in clientHello and welcome
inline constexpr uint16_t defaultPort = 47321;    // preferred TCP port of the Wi-Fi listener

}  // namespace tovelo::ToveloService
