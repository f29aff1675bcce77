// The network a peer's address belongs to, as the receiver's caps on unfinished connections count them:
// one household or one attacker rarely has a single address, but it has a single network.
#pragma once

#include <string>
#include <string_view>

namespace tovelo {

// The key of the peer's network for an address in the text form connections report: the IPv4 address
// itself (also when written IPv4-mapped), the /64 of a global or unique-local IPv6 address
// ("2001:db8:1:2::/64"), and "link-local%<interface>" for an fe80::/10 address with the scope it came
// through ("link-local" without one). Empty stays empty; text that is no address is kept as it is.
std::string sourcePrefix(std::string_view address);

}  // namespace tovelo
