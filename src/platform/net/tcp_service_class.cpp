#include "platform/net/tcp_service_class.hpp"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

namespace tovelo {

namespace {
constexpr int expeditedForwarding = 46 << 2;  // DSCP 46 in the upper six bits of the TOS byte
constexpr int interactivePriority = 6;
}  // namespace

void applyInteractiveVoice(int socketFd, bool isIPv6) {
    // A dual-stack socket carries IPv4-mapped traffic too, which takes its TOS from IP_TOS.
    ::setsockopt(socketFd, IPPROTO_IP, IP_TOS, &expeditedForwarding, sizeof expeditedForwarding);
    if (isIPv6) {
        ::setsockopt(socketFd, IPPROTO_IPV6, IPV6_TCLASS, &expeditedForwarding, sizeof expeditedForwarding);
    }
    ::setsockopt(socketFd, SOL_SOCKET, SO_PRIORITY, &interactivePriority, sizeof interactivePriority);
}

}  // namespace tovelo
