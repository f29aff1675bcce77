// A MouseServer on the manual scheduler with recording doubles around it: the injector, the approval
// dialog, the Bluetooth advertising switch, host addresses, datagram flows and transports whose
// connections are test phones.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/net/local_addresses.hpp"
#include "platform/system/settings_store.hpp"
#include "server/advertising_control.hpp"
#include "server/approval_dialog.hpp"
#include "server/datagram_connection.hpp"
#include "server/mouse_server.hpp"
#include "store/approval_store.hpp"
#include "support/fake_settings_store.hpp"
#include "support/manual_scheduler.hpp"
#include "support/recording_injector.hpp"
#include "test_phone.hpp"

namespace tovelo::test {

class RecordingDialog final : public ApprovalDialog {
  public:
    struct Question {
        ApprovalRequest request;
        std::function<void(bool)> answer;
    };
    void ask(const ApprovalRequest& request, std::function<void(bool)> answer) override {
        questions.push_back({request, std::move(answer)});
    }
    std::vector<Question> questions;
};

class RecordingAdvertising final : public AdvertisingControl {
  public:
    void setAdvertisingPaused(bool value) override { paused = value; }
    std::optional<bool> paused;
};

class FixedAddresses final : public LocalAddresses {
  public:
    std::vector<InterfaceAddress> ipv4Addresses() override { return addresses; }
    std::optional<std::string> multicastHostName() override { return hostName; }
    std::vector<InterfaceAddress> addresses;
    std::optional<std::string> hostName;
};

class RecordingFlow final : public DatagramConnection {
  public:
    void send(ByteView datagram) override { sent.emplace_back(datagram.begin(), datagram.end()); }
    std::vector<Bytes> sent;
};

// One transport connection: a session whose send handler feeds a test phone.
struct Connection {
    std::shared_ptr<TestPhone> phone;
    std::shared_ptr<ClientSession> session;
    std::shared_ptr<bool> closed = std::make_shared<bool>(false);
};

class ServerFixture : public ::testing::Test {
  protected:
    ServerFixture() {
        scheduler = std::make_unique<ManualScheduler>();
        serverQueue = scheduler->makeQueue("test.server");
        approvals = std::make_shared<ApprovalStore>(
            settings, std::shared_ptr<const Clock>(scheduler.get(), [](auto*) {}));
        addresses->hostName = "studio.local";
        ServerDependencies deps;
        deps.clock = std::shared_ptr<Clock>(scheduler.get(), [](auto*) {});
        deps.queue = serverQueue;
        deps.mainQueue = scheduler->queues().main;
        deps.userInitiatedQueue = scheduler->queues().userInitiated;
        handshakeQueue = scheduler->makeQueue("test.handshake");
        deps.handshakeQueue = handshakeQueue;
        deps.injector = injector;
        deps.approvals = approvals;
        deps.localAddresses = addresses;
        deps.approvalDialog = dialog;
        deps.inputPermissionRequest = [this](bool interactive) {
            inputPermissionRequests.push_back(interactive);
            return grantOnRequest;
        };
        deps.computerName = "Studio";
        deps.computerID = *Uuid::parse("11111111-2222-4333-8444-555555555555");
        server = MouseServer::create(std::move(deps));
        server->attachBluetooth(advertising);
        settle();
    }

    // Runs whatever is due now on every queue.
    void settle() { scheduler->runUntilIdle(); }
    void advance(double seconds) { scheduler->advance(seconds); }

    // Wi-Fi closes a connection later, from its state change; Bluetooth removes the session at once.
    Connection connect(Uuid clientID, ClientSession::Transport transport = ClientSession::Transport::wifi,
                       std::string name = "Pixel", std::string source = {}) {
        Connection c;
        c.phone = std::make_shared<TestPhone>(clientID, std::move(name));
        auto phone = c.phone;
        auto closed = c.closed;
        auto holder = std::make_shared<std::weak_ptr<ClientSession>>();
        std::weak_ptr<MouseServer> weakServer = server;
        c.session = server->makeSession(
            transport, [phone](ByteView bytes) { phone->receive(bytes); },
            [closed, holder, weakServer, transport, queue = serverQueue] {
                *closed = true;
                auto session = holder->lock();
                auto server = weakServer.lock();
                if (!session || !server) return;
                if (transport == ClientSession::Transport::bluetooth) {
                    server->removeSession(session);
                } else {
                    queue->async([server, session] { server->removeSession(session); });
                }
            },
            std::move(source));
        *holder = c.session;
        server->addSession(c.session);
        settle();
        return c;
    }

    // Feeds bytes as the transport would, cut into chunks of the given size.
    void send(const Connection& c, ByteView bytes, std::size_t chunk = 7) {
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            server->receiveBytes(bytes.subspan(at, std::min(chunk, bytes.size() - at)), c.session);
        }
        settle();
    }

    // Hello and nonce: the channel is established on both sides.
    void establish(const Connection& c) {
        send(c, c.phone->hello());
        send(c, c.phone->nonce());
    }

    // A phone the store already knows, with the key it proves.
    Bytes rememberPhone(Uuid clientID, uint8_t fill = 0x5A) {
        Bytes key(32, fill);
        approvals->approve(clientID, "Known", key);
        return key;
    }

    Connection approvedPhone(Uuid clientID,
                             ClientSession::Transport transport = ClientSession::Transport::wifi) {
        auto key = rememberPhone(clientID);
        auto c = connect(clientID, transport);
        establish(c);
        send(c, c.phone->auth(key));
        EXPECT_EQ(c.session->state, ClientSession::State::approved);
        c.phone->takeLog();
        return c;
    }

    static Uuid phoneID(uint8_t n) {
        std::array<uint8_t, 16> bytes{};
        bytes.fill(n);
        bytes[6] = 0x40 | (n & 0x0F);
        bytes[8] = 0x80 | (n & 0x3F);
        return Uuid(bytes);
    }

    std::unique_ptr<ManualScheduler> scheduler;
    std::shared_ptr<Queue> serverQueue;
    std::shared_ptr<Queue> handshakeQueue;
    std::shared_ptr<FakeSettingsStore> settings = std::make_shared<FakeSettingsStore>();
    std::shared_ptr<ApprovalStore> approvals;
    std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
    std::shared_ptr<RecordingDialog> dialog = std::make_shared<RecordingDialog>();
    std::shared_ptr<RecordingAdvertising> advertising = std::make_shared<RecordingAdvertising>();
    std::shared_ptr<FixedAddresses> addresses = std::make_shared<FixedAddresses>();
    std::vector<bool> inputPermissionRequests;
    bool grantOnRequest = false;
    std::shared_ptr<MouseServer> server;
};

}  // namespace tovelo::test
