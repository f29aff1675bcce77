// Arbitrary bytes from several interleaved phone connections into the server's per-connection path:
// stream reads cut anywhere, genuine handshake frames among them so that later steps are reached, the
// clock moving, connections closing and new ones arriving. Handshake cryptography runs on its own
// queue as in the receiver. Nothing may crash, no session may be let in without a proof, and the caps
// on unapproved sessions and on frames held behind handshake work must hold.
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dispatch/manual_scheduler.hpp"
#include "platform/system/settings_store.hpp"
#include "protocol/secure_channel.hpp"
#include "server/approval_dialog.hpp"
#include "server/input_operations.hpp"
#include "server/mouse_server.hpp"
#include "store/approval_store.hpp"

using namespace tovelo;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

class IgnoringInjector final : public InputOperations {
  public:
    void moveBy(double, double) override {}
    void setButton(MouseButton, bool) override {}
    void click(MouseButton, int) override {}
    void scroll(int64_t, int64_t, std::optional<ScrollPhase>) override {}
    void typeText(std::string_view) override {}
    void pressKey(KeyboardKey, KeyModifiers) override {}
    void pressMediaKey(MediaKey) override {}
    void releaseAllButtons() override {}
};

// Questions are remembered and answered "no" when the input says so.
class HeldDialog final : public ApprovalDialog {
  public:
    void ask(const ApprovalRequest&, std::function<void(bool)> answer) override {
        answers.push_back(std::move(answer));
    }
    std::vector<std::function<void(bool)>> answers;
};

struct Link {
    std::shared_ptr<ClientSession> session;
    std::shared_ptr<SecureChannel> phone;  // the genuine side of this connection's handshake
    int genuineStep = 0;
};

constexpr std::size_t linkCount = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ManualScheduler scheduler;
    auto serverQueue = scheduler.makeQueue("fuzz.server");
    std::shared_ptr<Clock> clock(&scheduler, [](Clock*) {});
    auto dialog = std::make_shared<HeldDialog>();
    ServerDependencies deps;
    deps.clock = clock;
    deps.queue = serverQueue;
    deps.mainQueue = scheduler.queues().main;
    deps.userInitiatedQueue = scheduler.queues().userInitiated;
    deps.handshakeQueue = scheduler.makeQueue("fuzz.handshake");
    deps.injector = std::make_shared<IgnoringInjector>();
    deps.approvals = std::make_shared<ApprovalStore>(std::make_shared<MemorySettingsStore>(), clock);
    deps.approvalDialog = dialog;
    deps.accessibilityRequest = [](bool) { return true; };
    deps.computerID = *Uuid::parse("11111111-2222-4333-8444-555555555555");
    auto server = MouseServer::create(std::move(deps));

    std::array<Link, linkCount> links;
    const auto connect = [&](Link& link, uint8_t source) {
        auto holder = std::make_shared<std::weak_ptr<ClientSession>>();
        std::weak_ptr<MouseServer> weakServer = server;
        link.session = server->makeSession(
            ClientSession::Transport::wifi, [](ByteView) {},
            [holder, weakServer, serverQueue] {
                serverQueue->async([holder, weakServer] {
                    auto session = holder->lock();
                    auto live = weakServer.lock();
                    if (session && live) live->removeSession(session);
                });
            },
            "192.0.2." + std::to_string(source % 3));
        check(link.session != nullptr);
        *holder = link.session;
        link.phone = SecureChannel::make(SecureChannel::Role::initiator).value();
        link.genuineStep = 0;
        server->addSession(link.session);
    };
    for (std::size_t i = 0; i < linkCount; ++i) connect(links[i], static_cast<uint8_t>(i));

    std::size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++];
        Link& link = links[op % linkCount];
        switch ((op >> 2) % 8) {
            case 0:
            case 1:
            case 2: {  // a read of up to 255 bytes, as they come
                const std::size_t wanted = at < size ? data[at++] : 0;
                const std::size_t length = std::min(wanted, size - at);
                if (length > 0) server->receiveBytes(ByteView(data + at, length), link.session);
                at += length;
                break;
            }
            case 3: {  // the next genuine handshake frame of this connection
                Bytes frame;
                switch (link.genuineStep++) {
                    case 0:
                        frame = Frame{link.phone->makeClientHello(Uuid{}, "Fuzz")}.framed();
                        break;
                    case 1:
                        frame = Frame{link.phone->makeClientNonce()}.framed();
                        break;
                    default:
                        frame = Frame{Frame::ClientNeedsPairing{}}.framed();
                        break;
                }
                server->receiveBytes(frame, link.session);
                break;
            }
            case 4:
                scheduler.runUntilIdle();
                break;
            case 5:
                scheduler.advance(static_cast<double>(op >> 5) * 2.5);
                break;
            case 6:  // the phone goes away, and another connects in its place
                link.session->close();
                connect(link, op);
                break;
            case 7:  // a refusal of the oldest open question
                if (!dialog->answers.empty()) {
                    auto answer = std::move(dialog->answers.front());
                    dialog->answers.erase(dialog->answers.begin());
                    answer(false);
                }
                break;
        }
        std::size_t unapproved = 0;
        for (const auto& session : server->liveSessions()) {
            check(session->state != ClientSession::State::approved);  // nothing proves a stored key
            check(session->heldFrames.size() <= MouseServer::maxHeldFrames);
            ++unapproved;
        }
        check(unapproved <= MouseServer::maxUnapprovedSessions);
    }
    scheduler.runUntilIdle();
    for (auto& link : links) link.session->close();
    scheduler.runUntilIdle();
    return 0;
}
