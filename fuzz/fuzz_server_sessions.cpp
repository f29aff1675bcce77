// Arbitrary bytes from several interleaved phone connections into the server's per-connection path and its
// datagram path: stream reads cut anywhere, genuine handshake frames among them (each connection's phone
// answers what the server writes, as a phone does) so that later steps are reached, questions answered
// either way, sealed messages and datagrams of any content from phones that were let in, the clock moving,
// connections closing and new ones arriving. Handshake cryptography runs on its own queue as in the
// receiver. Nothing may crash, no session may be let in without the user's yes, nothing may be injected
// while no phone is let in, and the caps on unapproved sessions and on frames held behind handshake work
// must hold.
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/system/settings_store.hpp"
#include "protocol/datagram_envelope.hpp"
#include "protocol/frame_parser.hpp"
#include "protocol/mouse_message.hpp"
#include "protocol/phone_handshake.hpp"
#include "server/approval_dialog.hpp"
#include "server/datagram_connection.hpp"
#include "server/mouse_server.hpp"
#include "store/approval_store.hpp"
#include "support/fake_settings_store.hpp"
#include "support/manual_scheduler.hpp"
#include "support/recording_injector.hpp"

using namespace tovelo;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

class Flow final : public DatagramConnection {
  public:
    void send(ByteView) override {}
};

// Questions are remembered and answered "no" when the input says so.
class HeldDialog final : public ApprovalDialog {
  public:
    void ask(const ApprovalRequest&, std::function<void(bool)> answer) override {
        answers.push_back(std::move(answer));
    }
    std::vector<std::function<void(bool)>> answers;
};

// The phone end of one connection: its handshake takes what the server writes (the commitment, the reveal,
// sealed messages) so that its own frames and sealed messages are genuine. What it sends, and when, the
// input decides; the handshake is made with the hello, which carries an identity from the input.
struct Phone {
    std::optional<PhoneHandshake> handshake;
    FrameParser parser;
    std::optional<uint32_t> datagramToken;

    void receive(ByteView bytes) {
        parser.feed(bytes, [&](Frame&& frame) {
            if (!handshake) return;
            const auto step = handshake->receive(frame);
            if (step.message)
                if (auto* info = std::get_if<MouseMessage::DatagramInfo>(&step.message->value))
                    datagramToken = info->token;
        });
    }
};

struct Link {
    std::shared_ptr<ClientSession> session;
    std::shared_ptr<Phone> phone;
    int genuineStep = 0;
};

// A message of any content the decoder takes, from the next bytes of the input.
std::optional<MouseMessage> messageFrom(const uint8_t* data, std::size_t size, std::size_t& at) {
    const std::size_t wanted = at < size ? data[at++] : 0;
    const std::size_t length = std::min(wanted, size - at);
    auto message = MouseMessage::decode(ByteView(data + at, length));
    at += length;
    return message;
}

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
    auto injector = RecordingInjector::countingOnly();
    deps.injector = injector;
    deps.approvals = std::make_shared<ApprovalStore>(std::make_shared<FakeSettingsStore>(), clock);
    deps.approvalDialog = dialog;
    deps.inputPermissionRequest = [](bool) { return true; };
    deps.computerID = *Uuid::parse("11111111-2222-4333-8444-555555555555");
    auto server = MouseServer::create(std::move(deps));
    // Input may only be injected while some phone is let in (letting go of buttons is always allowed).
    injector->beforeInjecting = [weak = std::weak_ptr<MouseServer>(server)] {
        auto live = weak.lock();
        bool anyApproved = false;
        if (live)
            for (const auto& session : live->liveSessions())
                anyApproved = anyApproved || session->state == ClientSession::State::approved;
        check(anyApproved);
    };
    server->setDatagramPort(47000);
    const std::array<std::shared_ptr<Flow>, 2> flows{std::make_shared<Flow>(), std::make_shared<Flow>()};
    std::size_t yesAnswers = 0;

    std::array<Link, linkCount> links;
    const auto connect = [&](Link& link, uint8_t source) {
        auto holder = std::make_shared<std::weak_ptr<ClientSession>>();
        std::weak_ptr<MouseServer> weakServer = server;
        auto phone = std::make_shared<Phone>();
        link.session = server->makeSession(
            ClientSession::Transport::wifi, [phone](ByteView bytes) { phone->receive(bytes); },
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
        link.phone = phone;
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
            case 1: {  // a read of up to 255 bytes, as they come
                const std::size_t wanted = at < size ? data[at++] : 0;
                const std::size_t length = std::min(wanted, size - at);
                if (length > 0) server->receiveBytes(ByteView(data + at, length), link.session);
                at += length;
                break;
            }
            case 2: {  // a datagram: raw bytes, or a message sealed by a phone that was told its token
                const auto& flow = flows[(op >> 5) & 1];
                if ((op >> 6) == 0 || !link.phone->datagramToken) {
                    const std::size_t wanted = at < size ? data[at++] : 0;
                    const std::size_t length = std::min(wanted, size - at);
                    server->handleDatagram(ByteView(data + at, length), flow);
                    at += length;
                    break;
                }
                const auto message = messageFrom(data, size, at);
                if (!message) break;
                auto sealed = link.phone->handshake->channel()->sealDatagram(*message);
                if (!sealed) break;
                server->handleDatagram(DatagramEnvelope::encode(*link.phone->datagramToken, *sealed), flow);
                break;
            }
            case 3: {  // the next genuine frame of this connection: the handshake, then sealed messages
                Bytes frame;
                switch (link.genuineStep) {
                    case 0: {
                        std::array<uint8_t, 16> id{};
                        id[0] = static_cast<uint8_t>(op);
                        link.phone->handshake =
                            PhoneHandshake::make(Uuid(id), "Fuzz", PhoneHandshake::Proof::none());
                        check(link.phone->handshake.has_value());
                        frame = link.phone->handshake->hello().framed();
                        break;
                    }
                    case 1:
                        frame = link.phone->handshake->takeNonce().framed();
                        break;
                    case 2:
                        frame = link.phone->handshake->prove(PhoneHandshake::Proof::none()).framed();
                        break;
                    default: {
                        const auto message = messageFrom(data, size, at);
                        if (!message) break;
                        auto sealed = link.phone->handshake->channel()->encrypt(*message);
                        if (sealed) frame = Frame{*sealed}.framed();
                        break;
                    }
                }
                ++link.genuineStep;
                if (!frame.empty()) server->receiveBytes(frame, link.session);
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
            case 7:  // the user answers the oldest open question, either way
                if (!dialog->answers.empty()) {
                    auto answer = std::move(dialog->answers.front());
                    dialog->answers.erase(dialog->answers.begin());
                    const bool yes = (op >> 5) & 1;
                    yesAnswers += yes;
                    answer(yes);
                }
                break;
        }
        std::size_t unapproved = 0;
        std::size_t approved = 0;
        for (const auto& session : server->liveSessions()) {
            check(session->heldFrames.size() <= MouseServer::maxHeldFrames);
            if (session->state == ClientSession::State::approved) {
                ++approved;
            } else {
                ++unapproved;
            }
        }
        // Only the user's yes lets a phone in: no stored key exists but those made after a yes.
        check(approved <= yesAnswers);
        check(unapproved <= SessionRegistry::maxUnapprovedSessions);
    }
    scheduler.runUntilIdle();
    for (auto& link : links) link.session->close();
    scheduler.runUntilIdle();
    return 0;
}
