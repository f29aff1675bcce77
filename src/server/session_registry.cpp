// The session registry: membership, the caps on sessions not yet approved with their eviction order, and
// the published snapshot.
#include "server/session_registry.hpp"

#include <algorithm>

#include "platform/text/display_text.hpp"

namespace tovelo {

namespace {
// How far a handshake has come, for choosing whom to turn out: the least advanced goes first, and one that
// has been revealed stays, as its phone is proving a key or a secret (or about to ask) within its deadline.
// A closed session is on its way out anyway.
enum class Progress { closed, silent, hello, revealed };

Progress progressOf(const ClientSession& session) {
    if (session.isClosed()) return Progress::closed;
    if (session.handshake.revealed()) return Progress::revealed;
    return session.clientID ? Progress::hello : Progress::silent;
}
}  // namespace

bool SessionRegistry::contains(const ClientSession& session) const {
    return std::any_of(sessions_.begin(), sessions_.end(),
                       [&](const auto& live) { return live.get() == &session; });
}

void SessionRegistry::add(std::shared_ptr<ClientSession> session) {
    sessions_.push_back(std::move(session));
}

bool SessionRegistry::remove(const std::shared_ptr<ClientSession>& session) {
    return std::erase_if(sessions_, [&](const auto& live) { return live == session; }) > 0;
}

bool SessionRegistry::makeRoomFor(const ClientSession& session, const Evict& evict) {
    // A finished handshake takes milliseconds, so one still short of its reveal is the likeliest to be
    // idle: it makes room, and a phone that comes after a flood of connections gets in at once. Approved
    // sessions never count; pending ones count but stay, as their question is bounded on its own.
    // Bluetooth has room of its own, which no network flood can take.
    using Transport = ClientSession::Transport;
    const auto countWhere = [&](const auto& matches) {
        return static_cast<std::size_t>(
            std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& live) {
                return live->state != ClientSession::State::approved && matches(*live);
            }));
    };
    const auto sameTransport = [&](const ClientSession& s) { return s.transport == session.transport; };
    if (session.transport == Transport::bluetooth) {
        return countWhere(sameTransport) < maxUnapprovedBluetooth || evictLeastAdvanced(sameTransport, evict);
    }
    if (!session.source.empty()) {
        const auto sameSource = [&](const ClientSession& s) {
            return s.transport == Transport::wifi && s.source == session.source;
        };
        if (countWhere(sameSource) >= maxUnapprovedPerSource && !evictLeastAdvanced(sameSource, evict)) {
            return false;
        }
    }
    return countWhere(sameTransport) < maxUnapprovedSessions || evictLeastAdvanced(sameTransport, evict);
}

bool SessionRegistry::evictLeastAdvanced(const std::function<bool(const ClientSession&)>& matches,
                                         const Evict& evict) {
    // sessions_ keeps the order sessions were added in: among the equally advanced, the oldest goes.
    std::shared_ptr<ClientSession> chosen;
    for (const auto& live : sessions_) {
        if (live->state != ClientSession::State::handshake || !matches(*live)) continue;
        const Progress progress = progressOf(*live);
        if (progress == Progress::revealed) continue;
        if (!chosen || progress < progressOf(*chosen)) chosen = live;
    }
    if (!chosen) return false;
    evict(chosen);
    return true;
}

bool SessionRegistry::hasApprovedWifiSession() const {
    return std::any_of(sessions_.begin(), sessions_.end(), [](const auto& session) {
        return session->state == ClientSession::State::approved &&
               session->transport == ClientSession::Transport::wifi;
    });
}

std::vector<SessionSnapshot> SessionRegistry::snapshot() const {
    std::vector<SessionSnapshot> snapshot;
    snapshot.reserve(sessions_.size());
    for (const auto& session : sessions_) {
        // Front ends show what a phone calls itself only in its display form.
        snapshot.push_back(SessionSnapshot{session->id, text::displayForm(session->name), session->transport,
                                           session->state, session->clientID, session});
    }
    return snapshot;
}

}  // namespace tovelo
