// The network key of a peer's address, parsed with the system's own address functions.
#include "platform/net/source_prefix.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>

namespace tovelo {

namespace {
std::string v4Text(const uint8_t* bytes) {
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, bytes, text, sizeof text)) return {};
    return text;
}
}  // namespace

std::string sourcePrefix(std::string_view address) {
    if (address.empty()) return {};
    const auto percent = address.find('%');
    const std::string host(address.substr(0, percent));
    const std::string_view scope =
        percent == std::string_view::npos ? std::string_view{} : address.substr(percent + 1);

    std::array<uint8_t, 4> v4{};
    if (::inet_pton(AF_INET, host.c_str(), v4.data()) == 1) return v4Text(v4.data());

    std::array<uint8_t, 16> v6{};
    if (::inet_pton(AF_INET6, host.c_str(), v6.data()) != 1) return std::string(address);
    // ::ffff:a.b.c.d is an IPv4 peer reaching an IPv6 socket: the same peer as a.b.c.d.
    static constexpr std::array<uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::equal(mapped.begin(), mapped.end(), v6.begin())) return v4Text(v6.data() + 12);
    // Link-local addresses mean nothing beyond their link: the interface is the network.
    if (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80) {
        return scope.empty() ? std::string("link-local") : "link-local%" + std::string(scope);
    }
    // A network hands each host a whole /64, and a host may use any address in it.
    std::fill(v6.begin() + 8, v6.end(), uint8_t{0});
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET6, v6.data(), text, sizeof text)) return std::string(address);
    return std::string(text) + "/64";
}

}  // namespace tovelo
