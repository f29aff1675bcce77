// A pairing link that reads back re-writes to a URL that reads back equal, and writes the same URL again.
#include <cstdlib>
#include <string_view>

#include "protocol/pairing_link.hpp"

using tovelo::PairingLink;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto link = PairingLink::fromUrl(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!link) return 0;
    check(link->secret.size() == PairingLink::secretLength && link->port != 0 && !link->hosts.empty());
    const std::string url = link->url();
    auto again = PairingLink::fromUrl(url);
    check(again.has_value() && *again == *link);
    check(again->url() == url);
    return 0;
}
