// Pairing codes: one-time secrets valid ten minutes for one phone, the pairing link shown as a QR code
// (hidden when used or when its time is up, never hiding a newer one), and the host addresses it lists.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/queue.hpp"
#include "platform/net/local_addresses.hpp"
#include "protocol/tovelo_service.hpp"
#include "server/mouse_server.hpp"

namespace tovelo {

namespace {

// Ethernet ("en…", "eth…"), Wi-Fi ("wl…") and LAN bridges ("bridge…", "br" and a digit). Container
// networks such as "docker0" and "br-…" cannot be reached from a phone.
bool isReachableInterface(std::string_view name) {
    if (name.starts_with("en") || name.starts_with("eth") || name.starts_with("wl") ||
        name.starts_with("bridge"))
        return true;
    return name.size() > 2 && name.starts_with("br") && std::isdigit(static_cast<unsigned char>(name[2]));
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Orders names the way a file browser does: runs of digits compare by value, so "en2" comes before
// "en10"; letters compare without regard to case.
int naturalCompare(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t iEnd = i;
            std::size_t jEnd = j;
            while (iEnd < a.size() && isDigit(a[iEnd])) ++iEnd;
            while (jEnd < b.size() && isDigit(b[jEnd])) ++jEnd;
            std::string_view x = a.substr(i, iEnd - i);
            std::string_view y = b.substr(j, jEnd - j);
            while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
            while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
            i = iEnd;
            j = jEnd;
            continue;
        }
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[j]));
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace

void MouseServer::showPairingCode() {
    queue_->async([weak = weak(), name = computerName_, id = computerID_]() mutable {
        if (auto self = weak.lock()) self->createPairingLink(std::move(name), id);
    });
}

void MouseServer::createPairingLink(std::string name, Uuid computerID) {
    auto secret = PairingLink::randomSecret();
    if (!secret) return;  // never a predictable secret: no code at all
    gate_.addSecret(*secret);

    PairingLink link;
    link.name = std::move(name);
    link.computerID = computerID;
    link.hosts = localAddresses();
    link.port = tcpPort_ != 0 ? tcpPort_ : ToveloService::defaultPort;
    link.secret = *secret;
    mainQueue_->async([weak = weak(), link = std::move(link)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        Bytes secret = link.secret;
        self->pairingLink.set(std::move(link));
        self->countDownPairingCode(std::move(secret), HandshakeGate::secretLifetime);
    });
}

void MouseServer::countDownPairingCode(Bytes secret, double secondsLeft) {
    // Main queue. Once a minute while this link shows, so that the panel says how long it still works;
    // nothing runs once it is hidden, replaced or expired.
    const auto& shown = pairingLink.get();
    if (!shown || shown->secret != secret) return;
    if (secondsLeft <= 0) {
        pairingLink.set(std::nullopt);
        pairingCodeLeft(0);
        return;
    }
    pairingCodeLeft(secondsLeft);
    const double step = std::min(60.0, secondsLeft);
    mainQueue_->asyncAfter(step,
                           [weak = weak(), secret = std::move(secret), left = secondsLeft - step]() mutable {
                               if (auto self = weak.lock())
                                   self->countDownPairingCode(std::move(secret), left);
                           });
}

void PublishedStatus::pairingCodeLeft(double secondsLeft) {
    pairingCodeMinutesLeft.set(std::ceil(secondsLeft / 60));
}

std::vector<std::string> MouseServer::localAddresses() const {
    std::vector<std::string> hosts;
    if (!localAddresses_) return hosts;
    std::vector<InterfaceAddress> kept;
    for (auto& address : localAddresses_->ipv4Addresses()) {
        if (!address.isUp || !address.isRunning || address.isLoopback) continue;
        if (!isReachableInterface(address.interfaceName)) continue;
        if (address.host.starts_with("169.254.")) continue;  // link-local: no phone reaches it
        kept.push_back(std::move(address));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const InterfaceAddress& a, const InterfaceAddress& b) {
        return naturalCompare(a.interfaceName, b.interfaceName) < 0;
    });
    for (auto& address : kept) hosts.push_back(std::move(address.host));
    // Only the name the DNS-SD daemon answers for: another name (the system's own, say) is one no phone
    // can resolve.
    if (auto hostName = localAddresses_->multicastHostName()) hosts.push_back(*hostName);
    return hosts;
}

}  // namespace tovelo
