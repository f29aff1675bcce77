// The live phone sessions, in the order they were added, and the caps on those not yet approved: over a
// cap the least advanced handshake makes room, so a flood of idle connections cannot keep a phone out.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "server/client_session.hpp"

namespace tovelo {

// What the session list shows of one session, copied when the list is published.
struct SessionSnapshot {
    Uuid id;
    std::string name;
    ClientSession::Transport transport = ClientSession::Transport::wifi;
    ClientSession::State state = ClientSession::State::handshake;
    std::optional<Uuid> clientID;
    std::weak_ptr<ClientSession> session;  // for disconnectSession

    friend bool operator==(const SessionSnapshot& a, const SessionSnapshot& b) {
        return a.id == b.id && a.name == b.name && a.transport == b.transport && a.state == b.state &&
               a.clientID == b.clientID;
    }
};

class SessionRegistry {
  public:
    // Network sessions not yet approved, in all and from one source network (see sourcePrefix): enough for
    // every phone of a household pairing at once, few enough that a flood of connections holds little.
    static constexpr std::size_t maxUnapprovedSessions = 64;
    static constexpr std::size_t maxUnapprovedPerSource = 8;
    // Bluetooth sessions not yet approved, counted apart so that no flood over the network can take their
    // room: the transport serves one phone at a time, and a few cover one that reconnects quickly.
    static constexpr std::size_t maxUnapprovedBluetooth = 4;

    using Sessions = std::vector<std::shared_ptr<ClientSession>>;
    // Turns a session out: closes it and takes it out of the registry.
    using Evict = std::function<void(const std::shared_ptr<ClientSession>&)>;

    const Sessions& sessions() const { return sessions_; }
    bool contains(const ClientSession& session) const;
    void add(std::shared_ptr<ClientSession> session);
    // False when the session was not live.
    bool remove(const std::shared_ptr<ClientSession>& session);

    // Makes room under the caps for a new unapproved session, evicting the least advanced handshakes it
    // must; false when there is none to make.
    bool makeRoomFor(const ClientSession& session, const Evict& evict);

    bool hasApprovedWifiSession() const;
    // The list as the front ends show it: names in their display form.
    std::vector<SessionSnapshot> snapshot() const;

  private:
    // Evicts the least advanced handshake for which `matches` holds; false when only revealed ones (or
    // none) are left.
    bool evictLeastAdvanced(const std::function<bool(const ClientSession&)>& matches, const Evict& evict);

    Sessions sessions_;
};

}  // namespace tovelo
