// A receiver's server in the benchmark's own process, with approved phones: on the system clock, so
// statistics windows close and acknowledgements go out as they would (every 10 ms), with manual queues whose
// delayed work never runs inside a timed loop. The injector is the benchmark's: one that counts, or the real
// one.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/dispatch/clock.hpp"
#include "protocol/secure_channel.hpp"
#include "server/mouse_server.hpp"
#include "store/approval_store.hpp"
#include "support/bench_phone.hpp"
#include "support/fake_settings_store.hpp"
#include "support/manual_scheduler.hpp"

namespace tovelo::testing {

template <class Injector>
struct ServerRig {
    explicit ServerRig(std::shared_ptr<Injector> theInjector) : injector(std::move(theInjector)) {
        auto clock = std::make_shared<SystemClock>();
        approvals = std::make_shared<ApprovalStore>(std::make_shared<FakeSettingsStore>(), clock);
        ServerDependencies deps;
        deps.clock = clock;
        deps.queue = scheduler.makeQueue("bench.server");
        deps.mainQueue = scheduler.queues().main;
        deps.userInitiatedQueue = scheduler.queues().userInitiated;
        deps.injector = injector;
        deps.approvals = approvals;
        deps.computerName = "Bench";
        server = MouseServer::create(std::move(deps));
        server->setDatagramPort(50000);
        server->applyTrust(true);
        scheduler.runUntilIdle();
    }

    // A phone known by its stored key, approved over Wi-Fi; returns its channel. Its session and datagram
    // token are the rig's from then on.
    std::shared_ptr<SecureChannel> approvedPhone(int n) {
        std::array<uint8_t, 16> idBytes{};
        idBytes[0] = static_cast<uint8_t>(n);
        idBytes[1] = static_cast<uint8_t>(n >> 8);
        const Uuid id(idBytes);
        const Bytes key(32, static_cast<uint8_t>(n));
        approvals->approve(id, "Phone", key);
        auto phone = std::make_shared<bench::BenchPhone>(id, "Phone", PhoneHandshake::Proof::storedKey(key));
        session = server->makeSession(
            ClientSession::Transport::wifi, [phone](ByteView bytes) { phone->hear(bytes); }, [] {});
        server->addSession(session);
        phone->run([this](ByteView frame) { server->receiveBytes(frame, session); });
        if (session->state != ClientSession::State::approved || !phone->approved()) std::abort();
        scheduler.runUntilIdle();
        if (phone->datagramToken) token = *phone->datagramToken;
        return phone->channel();
    }

    ManualScheduler scheduler;
    std::shared_ptr<ApprovalStore> approvals;
    std::shared_ptr<Injector> injector;
    std::shared_ptr<MouseServer> server;
    std::shared_ptr<ClientSession> session;
    uint32_t token = 0;
};

}  // namespace tovelo::testing
