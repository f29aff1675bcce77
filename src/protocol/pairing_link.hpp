// The pairing link carried by the QR code: how a phone reaches this receiver, plus a one-time secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/uuid.hpp"

namespace tovelo {

struct PairingLink {
    std::string name;                // the receiver's display name
    Uuid computerID;                 // as sent in serverReveal
    std::vector<std::string> hosts;  // addresses of the TCP listener, as text
    uint16_t port = 0;
    Bytes secret;  // secretLength bytes

    static constexpr std::string_view scheme = "tovelo";
    static constexpr std::string_view host = "pair";
    static constexpr std::string_view defaultName = "Computer";  // when a link carries no name
    static constexpr std::size_t secretLength = 16;

    // tovelo://pair?v=1&n=…&id=…&h=…&p=…&s=… with every value percent-encoded. Cannot fail. Hosts
    // are joined with ",", so a host must not itself contain "," to read back unchanged.
    std::string url() const;
    // Nothing when the text is not a valid pairing link.
    static std::optional<PairingLink> fromUrl(std::string_view url);
    // secretLength bytes from the secure random source; nothing when that source fails.
    static std::optional<Bytes> randomSecret();

    friend bool operator==(const PairingLink&, const PairingLink&) = default;
};

}  // namespace tovelo
