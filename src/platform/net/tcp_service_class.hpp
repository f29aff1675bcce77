// The interactive-voice service class, expressed the Linux way, for the sockets of the Wi-Fi path.
#pragma once

namespace tovelo {

// DSCP Expedited Forwarding (RFC 3246) in the IPv4 TOS byte and the IPv6 traffic class, and socket
// priority 6, the highest an unprivileged process may set (it picks the interactive band of the
// default queueing discipline). Best effort: a system that refuses an option keeps its default.
void applyInteractiveVoice(int socketFd, bool isIPv6);

}  // namespace tovelo
