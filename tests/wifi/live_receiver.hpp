// A receiver for end-to-end tests: MouseServer and WiFiServer on real queues and real sockets in this
// process, with a recording injector and an approval dialog the test answers. Advertising over DNS-SD
// is on only when asked for, and only the test namespace's avahi-daemon is ever reachable (see
// test_network.hpp).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "input/input_operations.hpp"
#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/serial_queue.hpp"
#include "platform/net/local_addresses.hpp"
#include "platform/system/settings_store.hpp"
#include "server/approval_dialog.hpp"
#include "server/mouse_server.hpp"
#include "store/approval_store.hpp"
#include "support/fake_settings_store.hpp"
#include "support/recording_injector.hpp"
#include "transport/transport_status.hpp"
#include "transport/wifi_server.hpp"

namespace tovelo::test {

// Answers every question with `policy` (none: never answers) on the main queue.
class AnsweringDialog final : public ApprovalDialog {
  public:
    enum class Policy { allow, refuse, none };
    void ask(const ApprovalRequest& request, std::function<void(bool)> answer) override {
        asked.fetch_add(1);
        {
            std::lock_guard lock(mutex);
            codes.push_back(request.code);
        }
        if (policy.load() != Policy::none) answer(policy.load() == Policy::allow);
    }
    std::vector<std::string> shownCodes() {
        std::lock_guard lock(mutex);
        return codes;
    }
    std::atomic<Policy> policy{Policy::allow};
    std::atomic<int> asked{0};
    std::mutex mutex;
    std::vector<std::string> codes;
};

// Pairing links name 127.0.0.1, which is what the phones of these tests reach.
class LoopbackAddresses final : public LocalAddresses {
  public:
    std::vector<InterfaceAddress> ipv4Addresses() override {
        return {{"eth0", "127.0.0.1", true, true, false}};
    }
    // No host name: a phone trying a ".local" name would send a query off this machine.
    std::optional<std::string> multicastHostName() override { return std::nullopt; }
};

class LiveReceiver {
  public:
    struct Options {
        std::string name = "Tovelo Test";
        bool advertise = false;
        std::shared_ptr<SettingsStore> settings = std::make_shared<FakeSettingsStore>();
        Uuid computerID = *Uuid::parse("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
    };

    explicit LiveReceiver(Options options) : options_(std::move(options)) {
        auto clock = std::make_shared<SystemClock>();
        ServerDependencies deps;
        deps.clock = clock;
        deps.queue = serverQueue;
        deps.mainQueue = mainQueue;
        deps.userInitiatedQueue = otherQueue;
        deps.handshakeQueue = handshakeQueue;
        deps.injector = injector;
        deps.approvals = std::make_shared<ApprovalStore>(options_.settings, clock);
        deps.localAddresses = std::make_shared<LoopbackAddresses>();
        deps.approvalDialog = dialog;
        deps.inputPermissionRequest = [](bool) { return true; };
        deps.computerName = options_.name;
        deps.computerID = options_.computerID;
        server = MouseServer::create(std::move(deps));
        mainQueue->sync([this] {
            transports->wifi.subscribe([this](const WifiStatus& status) {
                std::lock_guard lock(statusMutex_);
                statuses_.push_back(status);
            });
        });
        auto platform = WiFiServer::systemPlatform(serverQueue->context());
        if (!options_.advertise) platform.makePublisher = nullptr;
        serverQueue->sync([&] {
            server->applyTrust(true);
            wifi = WiFiServer::create(server, std::move(platform), transports);
            wifi->start(options_.name, false);
        });
    }

    ~LiveReceiver() {
        // Sockets live on the server queue's io_context: close and release them before the queue goes.
        serverQueue->sync([this] {
            wifi->stop();
            for (const auto& session : std::vector(server->liveSessions())) session->closeHandler();
        });
        serverQueue->sync([] {});  // cancellations reach their state handlers
        serverQueue->sync([this] {
            wifi.reset();
            server.reset();
        });
        mainQueue->sync([] {});
    }

    template <class T>
    T onServer(std::function<T()> work) {
        std::optional<T> result;
        serverQueue->sync([&] { result = work(); });
        return std::move(*result);
    }

    uint16_t tcpPort() {
        return onServer<uint16_t>([this] { return wifi->tcpPort(); });
    }
    uint16_t datagramPort() {
        return onServer<uint16_t>([this] { return wifi->datagramPort(); });
    }
    std::size_t sessionCount() {
        return onServer<std::size_t>([this] { return server->liveSessions().size(); });
    }
    int moves() {
        return onServer<int>([this] { return injector->moves; });
    }

    std::vector<WifiStatus> statuses() {
        std::lock_guard lock(statusMutex_);
        return statuses_;
    }
    // Polls until the latest status satisfies `match`.
    bool waitForStatus(const std::function<bool(const WifiStatus&)>& match, double seconds = 10) {
        return eventually(
            [&] {
                auto all = statuses();
                return !all.empty() && match(all.back());
            },
            seconds);
    }

    // A pairing link as the menu would show it; its secret admits one phone.
    PairingLink pairingLink() {
        serverQueue->sync([this] { server->createPairingLink(options_.name, options_.computerID); });
        std::optional<PairingLink> link;
        eventually([&] {
            mainQueue->sync([&] { link = server->pairingLink.get(); });
            return link.has_value();
        });
        return link.value_or(PairingLink{});
    }

    static bool eventually(const std::function<bool()>& condition, double seconds = 5) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    const Options& options() const { return options_; }

    std::shared_ptr<SerialQueue> serverQueue = SerialQueue::make("test.server");
    std::shared_ptr<SerialQueue> mainQueue = SerialQueue::make("test.main");
    std::shared_ptr<SerialQueue> otherQueue = SerialQueue::make("test.other");
    // After the server queue: its thread is joined first, while the server queue still takes results.
    std::shared_ptr<SerialQueue> handshakeQueue = SerialQueue::make("test.handshake");
    std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
    std::shared_ptr<AnsweringDialog> dialog = std::make_shared<AnsweringDialog>();
    std::shared_ptr<MouseServer> server;
    std::shared_ptr<TransportStatus> transports = TransportStatus::create(mainQueue);
    std::shared_ptr<WiFiServer> wifi;

  private:
    Options options_;
    std::mutex statusMutex_;
    std::vector<WifiStatus> statuses_;
};

}  // namespace tovelo::test
