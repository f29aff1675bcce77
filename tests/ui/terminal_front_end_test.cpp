// The terminal front end on the manual scheduler: the panel's texts, the approval question on a terminal
// and without one, the commands, and drawing once per change.
#include "ui/terminal/terminal_front_end.hpp"

#include <gtest/gtest.h>

#include "../server/test_phone.hpp"
#include "platform/text/display_text.hpp"
#include "support/lifecycle_harness.hpp"
#include "ui/panel/panel_text.hpp"

namespace tovelo {
namespace {

using namespace tovelo::testing;

SessionSnapshot session(std::string name, ClientSession::State state,
                        ClientSession::Transport transport = ClientSession::Transport::wifi,
                        std::optional<Uuid> clientID = std::nullopt) {
    SessionSnapshot s;
    s.id = Uuid::fromRandomBytes({static_cast<uint8_t>(name.size())});
    s.name = std::move(name);
    s.state = state;
    s.transport = transport;
    s.clientID = clientID;
    return s;
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

TEST(PanelText, SessionRowsSayHowEachPhoneIsConnected) {
    struct Case {
        ClientSession::State state;
        ClientSession::Transport transport;
        const char* text;
    };
    const std::vector<Case> cases = {
        {ClientSession::State::handshake, ClientSession::Transport::bluetooth, "Connecting via Bluetooth…"},
        {ClientSession::State::handshake, ClientSession::Transport::wifi, "Connecting via Wi‑Fi…"},
        {ClientSession::State::pending, ClientSession::Transport::wifi, "Waiting for your approval…"},
        {ClientSession::State::approved, ClientSession::Transport::wifi, "Connected via Wi‑Fi"},
    };
    for (const auto& c : cases) EXPECT_EQ(sessionStatusText(session("P", c.state, c.transport)), c.text);

    // A phone with a live session of any state is listed once, as that session.
    const Uuid anna = Uuid::fromRandomBytes({1}), bob = Uuid::fromRandomBytes({2});
    const std::vector<ApprovedPhone> approved = {{anna, "Anna", {}, {}}, {bob, "Bob", {}, {}}};
    const auto offline = notConnectedPhones(
        {session("Anna", ClientSession::State::handshake, ClientSession::Transport::wifi, anna),
         session("Someone", ClientSession::State::handshake)},
        approved);
    ASSERT_EQ(offline.size(), 1u);
    EXPECT_EQ(offline[0].name, "Bob");
}

TEST(PanelText, PointerLinkShowsPausesSmoothnessAndTheBandTip) {
    struct Case {
        LinkHealth health;
        std::optional<std::string> subtitle;  // nothing: no block at all
        bool bandTip;
    };
    const std::vector<Case> cases = {
        {LinkHealth{1, 400, std::nullopt, false, false, false}, std::nullopt, false},
        {LinkHealth{1, 400, "5 GHz, channel 36", false, false, true}, "Smooth · Wi‑Fi 5 GHz, channel 36",
         false},
        {LinkHealth{0, 0, std::nullopt, false, false, true}, "Smooth", false},
        {LinkHealth{3, 1250, std::nullopt, false, false, true},
         "Pausing: 3 pauses in the last minute, the longest 1.2 s. The phone and this computer are quick; "
         "the "
         "Wi‑Fi "
         "between them is stalling.",
         false},
        {LinkHealth{0, 0, std::nullopt, true, false, false}, "Smooth", true},
    };
    for (const auto& c : cases) {
        const auto summary = pointerLinkSummary(c.health);
        ASSERT_EQ(summary.has_value(), c.subtitle.has_value());
        if (!summary) continue;
        EXPECT_EQ(summary->subtitle, *c.subtitle);
        EXPECT_EQ(summary->tips.size(), c.bandTip ? 1u : 0u);
    }
    const auto noBand = pointerLinkSummary(LinkHealth{0, 0, std::nullopt, true, false, false});
    EXPECT_TRUE(noBand->tips[0].starts_with(
        "• This computer is on the 2.4 GHz band (), which is crowded and shared with Bluetooth."));
}

TEST(PanelText, EmptyPanelNamesThisComputerAndPairingShowsCodeAndLink) {
    PanelState state;
    state.computerName = "Desk";
    auto text = renderPanel(state);
    EXPECT_TRUE(contains(text, "Visible to phones as “\u2068Desk\u2069”"));
    EXPECT_TRUE(contains(
        text,
        "Phones\n  Open Tovelo on your iPhone and choose “\u2068Desk\u2069”. You will be asked once to "
        "allow it.\n"));
    EXPECT_TRUE(contains(text, "[p] Show pairing code"));
    EXPECT_FALSE(contains(text, "Holding off"));
    state.holdingOffHandshakes = true;
    state.questionWaitSeconds = 150;
    EXPECT_TRUE(
        contains(renderPanel(state), std::string("  Bluetooth: Starting…\n") + holdingOffText(150) + "\n"));

    state.pairingUrl = "tovelo://pair?v=1&n=Desk";
    text = renderPanel(state);
    EXPECT_TRUE(contains(text, "Scan to connect\n█"));
    EXPECT_TRUE(contains(text, "Pairing link: tovelo://pair?v=1&n=Desk\n"));
    EXPECT_FALSE(contains(text, "[p] Show pairing code"));
}

// The first start's choice is told under the switch while it stands, and only while it is on.
TEST(PanelText, OpenAtLoginSaysTheFirstStartSwitchedItOn) {
    const struct {
        bool on;
        bool byFirstStart;
        bool told;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        PanelState state;
        state.openAtLogin = c.on;
        state.openAtLoginByFirstStart = c.byFirstStart;
        const std::string text = renderPanel(state);
        const auto at = text.find("Open at login");
        ASSERT_NE(at, std::string::npos);
        const auto caption = text.find(openAtLoginByFirstStartCaption);
        EXPECT_EQ(caption != std::string::npos, c.told) << text;
        if (c.told) {
            EXPECT_GT(caption, at) << "not by the switch";
        }
    }
}

TEST(PanelText, ANameInsideASentenceIsIsolatedSoItCannotReorderIt) {
    const std::string fsi = "\u2068", pdi = "\u2069";
    struct Case {
        const char* name;
        std::string shown;  // between the isolates
    };
    const Case cases[] = {
        {"\u05D8\u05DC\u05E4\u05D5\u05DF 2",
         "\u05D8\u05DC\u05E4\u05D5\u05DF 2"},  // right to left, a number last
        {"Anna", "Anna"},
        // Its own isolates cannot close ours early.
        {"Eve\u2069\u202E", "Eve\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const ApprovalRequest request{.phoneName = c.name, .code = "123456"};
        const auto shown = displayedQuestion(request);
        EXPECT_TRUE(contains(shown.title, "“" + fsi + c.shown + pdi + "” to control this computer?"))
            << shown.title;

        PanelState state;
        state.computerName = text::displayForm(c.name);
        const auto text = renderPanel(state);
        EXPECT_TRUE(contains(text, "Visible to phones as “" + fsi + c.shown + pdi + "”")) << text;
        EXPECT_TRUE(contains(text, "choose “" + fsi + c.shown + pdi + "”")) << text;
    }
}

TEST(PanelText, TheQuestionIsWordedFromItsStateAndSaysWhetherThePhoneWasPairedBefore) {
    for (const bool pairedBefore : {false, true}) {
        SCOPED_TRACE(pairedBefore);
        const auto shown = displayedQuestion(
            ApprovalRequest{.phoneName = "", .code = "123 456", .pairedBefore = pairedBefore});
        EXPECT_EQ(shown.phoneName, unnamedPhoneText) << "a blank name shows the placeholder";
        EXPECT_EQ(shown.code, "123 456");
        EXPECT_EQ(shown.pairedBefore, pairedBefore);
        EXPECT_EQ(shown.informativeText.starts_with("This phone was paired with this computer before"),
                  pairedBefore);
        EXPECT_TRUE(
            shown.informativeText.ends_with("remove the phone later from the Tovelo Receiver panel."));
        EXPECT_EQ(shown.allowButton, "Allow");
        EXPECT_EQ(shown.refuseButton, "Don’t Allow");
    }
}

TEST(PanelText, HoldingOffSaysThePairingCodeStillWorksAndHowLongTheQuestionWaits) {
    struct Case {
        double seconds;
        const char* when;
    };
    const Case cases[] = {
        {1, "again within a minute,"},       {60, "again within a minute,"},
        {89, "again in about a minute,"},    {150, "again in about 3 minutes,"},
        {900, "again in about 15 minutes,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const std::string text = holdingOffText(c.seconds);
        EXPECT_TRUE(contains(text, c.when)) << text;
        EXPECT_TRUE(contains(text,
                             "Phones paired before still get in, and so does a phone that scans the "
                             "pairing code"));
    }
}

TEST(PanelText, ThePairingCodeSaysHowLongItStillWorksAndTurnedAwayPhonesAreCounted) {
    const std::pair<int, const char*> lives[] = {
        {0, "Works for one phone, for 10 minutes."},
        {10, "Works for one phone, for 10 minutes."},
        {9, "Works for one phone, for 9 more minutes."},
        {2, "Works for one phone, for 2 more minutes."},
        {1, "Works for one phone, for at most a minute more."},
    };
    for (const auto& [minutes, text] : lives)
        EXPECT_TRUE(contains(pairingCodeLifeText(minutes), text)) << minutes;

    PanelState state;
    EXPECT_FALSE(contains(renderPanel(state), "turned away"));
    state.questionsTurnedAway = 1;
    EXPECT_TRUE(contains(renderPanel(state), "! A phone was turned away without a question"));
    state.questionsTurnedAway = 3;
    EXPECT_TRUE(contains(renderPanel(state), "! 3 phones were turned away without a question"));
}

TEST(PanelText, SaysSomeCharactersCouldNotBeTypedOnlyOnceOneWasSkipped) {
    PanelState state;
    const std::string line = "! Some characters couldn’t be typed: the keyboard layout lacks them.\n";
    EXPECT_FALSE(contains(renderPanel(state), line));
    state.charactersUntyped = true;
    EXPECT_TRUE(contains(renderPanel(state), "    [r] Check Again\n" + line));
    state.inputAllowed = true;
    EXPECT_TRUE(contains(renderPanel(state), "type.\n" + line));
}

struct FrontEndHarness {
    std::shared_ptr<ForwardingDialog> dialog = std::make_shared<ForwardingDialog>();
    Harness h{false, {}, dialog};
    std::shared_ptr<TransportStatus> transports = TransportStatus::create(h.scheduler->queues().main);
    std::vector<std::string> writes;
    std::shared_ptr<TerminalFrontEnd> frontEnd;
    int quits = 0;

    explicit FrontEndHarness(bool inputIsTerminal, bool outputIsTerminal = true) {
        frontEnd = std::make_shared<TerminalFrontEnd>(
            h.scheduler->queues().main, [this](std::string_view text) { writes.emplace_back(text); },
            TerminalFrontEnd::Options{inputIsTerminal, outputIsTerminal});
        dialog->target = frontEnd;
        frontEnd->attach(h.server, h.lifecycle, transports);
        frontEnd->setQuitHandler([this] { ++quits; });
        h.permission->setOpenSettingsHandler([this] { frontEnd->showPermissionHelp(); });
        h.scheduler->runUntilIdle();
    }

    void type(std::string_view line) {
        frontEnd->handleLine(line);
        h.scheduler->runUntilIdle();
    }
    const std::string& panel() const { return frontEnd->lastPanel(); }
    // Shows a phone waiting for the question, the way the server publishes it before asking.
    Uuid pending(const std::string& name) {
        auto list = h.server->sessions.get();
        list.push_back(session(name, ClientSession::State::pending));
        list.back().id = Uuid::fromRandomBytes({static_cast<uint8_t>(++sessionsMade)});
        h.server->sessions.set(list);
        return list.back().id;
    }
    // A phone shown as waiting, and the question for it.
    Uuid ask(const std::string& name, const std::string& code, std::function<void(bool)> answer) {
        const ApprovalRequest request{.sessionID = pending(name), .phoneName = name, .code = code};
        frontEnd->ask(request, std::move(answer));
        return request.sessionID;
    }
    void leave(const Uuid& sessionID) {
        auto list = h.server->sessions.get();
        std::erase_if(list, [&](const SessionSnapshot& s) { return s.id == sessionID; });
        h.server->sessions.set(list);
    }
    int sessionsMade = 0;
};

struct Answers {
    std::vector<bool> given;
    std::function<void(bool)> recorder() {
        return [this](bool allowed) { given.push_back(allowed); };
    }
};

TEST(TerminalFrontEnd, AsksOnTheTerminalOneQuestionAtATime) {
    FrontEndHarness f(true);
    Answers anna, bob;
    f.ask("Anna", "123 456", anna.recorder());
    f.ask("Bob", "654 321", bob.recorder());
    f.h.scheduler->runUntilIdle();
    EXPECT_TRUE(
        contains(f.panel(),
                 "Question 1 of 2.\nAllow “\u2068Anna\u2069” to control this computer?\nOnly allow it "
                 "if the phone shows this code."));
    EXPECT_TRUE(contains(f.panel(), "    123 456\nType y to Allow or n for Don’t Allow.\n"));

    f.type("n");
    EXPECT_EQ(anna.given, std::vector<bool>{false});
    EXPECT_TRUE(contains(f.panel(), "Allow “\u2068Bob\u2069” to control this computer?"));
    f.type("y");
    EXPECT_EQ(bob.given, std::vector<bool>{true});
    EXPECT_FALSE(contains(f.panel(), "to control this computer?"));
    f.type("y");
    EXPECT_TRUE(contains(f.panel(), "No phone is waiting for an answer."));
    EXPECT_EQ(anna.given.size() + bob.given.size(), 2u);
}

TEST(TerminalFrontEnd, APhoneNameCannotSteerTheTerminalOrHideTheCode) {
    FrontEndHarness f(true);
    // Clears the screen, hides what follows, breaks the line, opens a C1 control sequence and reverses
    // the text: a name that tries to paint a question of its own over the real one.
    const std::string hostile =
        "\x1b[2J\x1b[8mAllow \u201cAnna\u201d? 000 000\r\n\xC2\x9B"
        "8m\u202E";
    auto phone = std::make_shared<test::TestPhone>(Uuid::fromRandomBytes({7}), hostile);
    std::shared_ptr<ClientSession> session;
    f.h.serverQueue->async([&] {
        session = f.h.server->makeSession(
            ClientSession::Transport::wifi, [phone](ByteView bytes) { phone->receive(bytes); }, [] {});
        f.h.server->addSession(session);
    });
    f.h.scheduler->runUntilIdle();
    // Each frame is made once the answer to the one before has arrived, as a phone does.
    const std::vector<std::function<Bytes()>> frames = {[&] { return phone->hello(); },
                                                        [&] { return phone->nonce(); },
                                                        [&] { return phone->needsPairing(); }};
    for (const auto& next : frames) {
        f.h.serverQueue->async([&] { f.h.server->receiveBytes(next(), session); });
        f.h.scheduler->runUntilIdle();
    }
    ASSERT_EQ(session->state, ClientSession::State::pending);

    const std::string& panel = f.panel();
    for (std::string_view forbidden : {"\x1b", "\r", "\xC2\x9B", "\u202E"}) {
        EXPECT_FALSE(contains(panel, forbidden)) << "panel holds " << ::testing::PrintToString(forbidden);
    }
    const std::string shown = "\uFFFD[2J\uFFFD[8mAllow \u201cAnna\u201d? 000 000  \uFFFD8m\uFFFD";
    EXPECT_TRUE(contains(panel, "  " + shown + " – Waiting for your approval…    [d1] Disconnect\n"));
    EXPECT_TRUE(contains(panel, "Allow \u201c\u2068" + shown + "\u2069\u201d to control this computer?\n"));
    EXPECT_TRUE(contains(panel, "\n    " + phone->channel->sasCode() + "\nType y to Allow"));
    // What the phone sent is what the keys were agreed on.
    EXPECT_EQ(session->name, hostile);
}

TEST(TerminalFrontEnd, WithoutATerminalQuestionsStayPendingAndSaySo) {
    FrontEndHarness f(false);
    Answers anna;
    f.ask("Anna", "123 456", anna.recorder());
    f.type("y");
    EXPECT_TRUE(anna.given.empty());
    EXPECT_TRUE(contains(f.panel(), "    123 456\nWaiting for an answer: standard input is not a terminal"));

    // The phone leaves: nothing is left to decide, and nothing is answered for it.
    f.h.server->sessions.set({});
    f.h.scheduler->runUntilIdle();
    EXPECT_FALSE(contains(f.panel(), "to control this computer?"));
    EXPECT_TRUE(anna.given.empty());
}

TEST(TerminalFrontEnd, QuestionsLastOnlyWhileTheirOwnSessionWaits) {
    FrontEndHarness f(true);
    Answers anna;
    f.ask("Anna", "123 456", anna.recorder());
    // Short connections that call themselves the same come and go; none of them keeps a question.
    for (int i = 0; i < 50; ++i) {
        Answers ignored;
        const Uuid id = f.ask("Anna", "000 000", ignored.recorder());
        f.leave(id);
    }
    f.h.scheduler->runUntilIdle();
    EXPECT_TRUE(contains(f.panel(), "    123 456\nType y"));
    EXPECT_FALSE(contains(f.panel(), "Question 1 of"));

    // A question whose session ended on the way is not shown at all.
    const ApprovalRequest late{
        .sessionID = Uuid::fromRandomBytes({200}), .phoneName = "Ben", .code = "111 111"};
    f.frontEnd->ask(late, [](bool) { ADD_FAILURE() << "answered a void question"; });
    f.h.scheduler->runUntilIdle();
    EXPECT_FALSE(contains(f.panel(), "Question 1 of"));
    f.type("y");
    EXPECT_EQ(anna.given, std::vector<bool>{true});
}

TEST(TerminalFrontEnd, AnswersAndRowCommandsActOnlyOnWhatWasDrawn) {
    FrontEndHarness f(true);
    Answers anna, bob;
    const Uuid annaSession = f.ask("Anna", "123 456", anna.recorder());
    f.ask("Bob", "654 321", bob.recorder());
    f.h.scheduler->runUntilIdle();
    ASSERT_TRUE(contains(f.panel(), "Allow “\u2068Anna\u2069”"));

    // Anna's connection ends and Bob's question moves up, but the screen still shows Anna's.
    f.leave(annaSession);
    f.frontEnd->handleLine("y");
    EXPECT_TRUE(bob.given.empty());
    f.h.scheduler->runUntilIdle();
    EXPECT_TRUE(contains(f.panel(), "The question changed before your answer."));
    EXPECT_TRUE(contains(f.panel(), "Allow “\u2068Bob\u2069”"));
    f.type("y");
    EXPECT_EQ(bob.given, std::vector<bool>{true});

    // A number names a phone for as long as it is listed: rows that come or go after the drawing do not make
    // it name another.
    const Uuid cara = Uuid::fromRandomBytes({31}), dan = Uuid::fromRandomBytes({32});
    f.h.approvals->approve(cara, "Cara", Bytes(32, 1));
    f.h.approvals->approve(dan, "Dan", Bytes(32, 2));
    f.h.server->approvedPhones.set(f.h.approvals->load());
    f.h.scheduler->runUntilIdle();
    ASSERT_TRUE(contains(f.panel(), "  Cara – Approved · not connected    [f1] Forget\n"));
    ASSERT_TRUE(contains(f.panel(), "  Dan – Approved · not connected    [f2] Forget\n"));
    // Cara connects, which leaves Dan the first phone row, and a phone nobody has seen yet connects too.
    f.h.server->sessions.set(
        {session("Eve", ClientSession::State::approved),
         session("Cara", ClientSession::State::approved, ClientSession::Transport::wifi, cara)});
    f.frontEnd->handleLine("f1");
    f.h.scheduler->runUntilIdle();
    EXPECT_TRUE(contains(f.panel(), "No phone row f1."));
    EXPECT_EQ(f.h.approvals->load().size(), 2u);
    EXPECT_TRUE(contains(f.panel(), "  Dan – Approved · not connected    [f2] Forget\n"));
    f.type("f2");
    ASSERT_EQ(f.h.approvals->load().size(), 1u);
    EXPECT_EQ(f.h.approvals->load()[0].id, cara);
    // A number is not given again in the run, so one read before cannot come to name a newcomer: Eve's
    // leaves with her, and the next phone gets a new one.
    const auto labelOf = [&](const std::string& name) {
        const std::string row = "  " + name + " – Connected via Wi‑Fi    [d";
        const auto at = f.panel().find(row);
        return at == std::string::npos ? 0 : std::stoi(f.panel().substr(at + row.size()));
    };
    const int eve = labelOf("Eve"), caraLabel = labelOf("Cara");
    ASSERT_GT(eve, 0);
    f.h.server->sessions.set(
        {session("Cara", ClientSession::State::approved, ClientSession::Transport::wifi, cara),
         session("Finnegan", ClientSession::State::approved)});
    f.h.scheduler->runUntilIdle();
    EXPECT_EQ(labelOf("Cara"), caraLabel);
    EXPECT_GT(labelOf("Finnegan"), std::max(eve, caraLabel)) << f.panel();
}

TEST(TerminalFrontEnd, CommandsReachTheServerAndTheSettings) {
    FrontEndHarness f(true);
    const Uuid anna = Uuid::fromRandomBytes({1});
    f.h.approvals->approve(anna, "Anna", Bytes(32, 1));
    f.h.server->approvedPhones.set(f.h.approvals->load());
    f.h.scheduler->runUntilIdle();
    EXPECT_TRUE(contains(f.panel(), "  Anna – Approved · not connected    [f1] Forget\n"));

    // Linux has no peer-to-peer link: there is no switch for it, and its key does nothing.
    EXPECT_FALSE(contains(f.panel(), "Peer‑to‑peer"));
    f.type("w");
    EXPECT_FALSE(f.h.server->peerToPeerWiFi.get());

    f.type("l");
    EXPECT_TRUE(f.h.server->openAtLogin.get());
    EXPECT_EQ(f.h.loginItem->status(), LoginItemStatus::enabled);

    f.type("f2");
    EXPECT_TRUE(contains(f.panel(), "No phone row f2."));
    f.type("f1");
    EXPECT_TRUE(f.h.approvals->load().empty());
    EXPECT_TRUE(contains(f.panel(), "choose “\u2068Desk\u2069”"));

    f.h.server->pairingLink.set(PairingLink{"Desk", Uuid{}, {"192.0.2.1"}, 47321, Bytes(16, 9)});
    f.h.scheduler->runUntilIdle();
    EXPECT_TRUE(contains(f.panel(), "Pairing link: tovelo://pair?"));
    f.type("h");
    EXPECT_FALSE(f.h.server->pairingLink.get());

    f.h.canPost = false;
    f.h.server->inputAllowed.set(false);
    f.type("a");
    EXPECT_TRUE(contains(f.panel(), permissionHelpText));
    // Shown once, the steps take the button's place; a check that changes nothing still says it was made.
    EXPECT_FALSE(contains(f.panel(), "How to Allow Input"));
    EXPECT_FALSE(contains(f.panel(), "Checked again"));
    f.type("r");
    EXPECT_TRUE(
        contains(f.panel(), "    [r] Check Again\n    Checked again: input still can’t be posted here.\n"));

    f.type("q");
    EXPECT_EQ(f.quits, 1);
}

TEST(TerminalFrontEnd, DrawsOncePerChangeAndNotAtAllWithoutOne) {
    FrontEndHarness f(true);
    const auto before = f.writes.size();
    f.transports->wifi.set(WifiStatus{WifiStatus::State::stopped, false, {}});
    f.transports->bluetooth.set(BluetoothStatus{BluetoothStatus::State::poweredOff, {}});
    f.h.server->inputAllowed.set(false);
    f.h.scheduler->runUntilIdle();
    EXPECT_EQ(f.writes.size(), before + 1);
    f.transports->wifi.set(WifiStatus{WifiStatus::State::stopped, false, {}});
    f.h.scheduler->runUntilIdle();
    EXPECT_EQ(f.writes.size(), before + 1);
}

// A second start asks for the panel: the screen is drawn again although nothing changed.
TEST(TerminalFrontEnd, PresentDrawsTheScreenAgain) {
    FrontEndHarness f(true);
    ASSERT_FALSE(f.writes.empty());
    const auto before = f.writes.size();
    const std::string last = f.writes.back();
    f.frontEnd->present();
    ASSERT_EQ(f.writes.size(), before + 1);
    EXPECT_EQ(f.writes.back(), last);
}

TEST(TerminalFrontEnd, ShowsOnceAPhonesCharacterCouldNotBeTyped) {
    FrontEndHarness f(true);
    EXPECT_FALSE(contains(f.panel(), untypedCharactersText));
    f.h.server->untypedCharacters.set(2);
    f.h.scheduler->runUntilIdle();
    EXPECT_TRUE(contains(f.panel(), untypedCharactersText));
}

TEST(TerminalFrontEnd, WithoutATerminalOnOutputWritesNothingLeastOfAllThePairingLink) {
    FrontEndHarness f(false, false);
    f.transports->wifi.set(WifiStatus{WifiStatus::State::stopped, false, {}});
    f.h.server->pairingLink.set(PairingLink{"Desk", Uuid{}, {"192.0.2.1"}, 47321, Bytes(16, 9)});
    f.h.scheduler->runUntilIdle();
    f.type("x");
    f.transports->wifi.set(WifiStatus{WifiStatus::State::ready, false, {}});
    f.h.scheduler->runUntilIdle();
    EXPECT_TRUE(contains(f.panel(), "Pairing link: tovelo://pair?")) << "drawn for a terminal only";
    EXPECT_EQ(f.writes, std::vector<std::string>{});
}

}  // namespace
}  // namespace tovelo

namespace tovelo {
namespace {

TEST(TerminalFrontEnd, AsksOnceToMoveADownloadedCopyAndKeepsTheMoveRow) {
    struct Case {
        const char* line;
        bool accepted;
    };
    for (const Case c : {Case{"m", true}, Case{"", false}, Case{"q", false}}) {
        FrontEndHarness f(true);
        Answers answers;
        int moves = 0;
        f.frontEnd->setMoveToApplications([&] { ++moves; });
        f.frontEnd->askToMove(answers.recorder());
        f.h.scheduler->runUntilIdle();
        EXPECT_TRUE(
            contains(f.panel(), "Install Tovelo Receiver in ~/.local?\nIt’s running from the download"));
        EXPECT_TRUE(contains(f.panel(), "Type m to Install in ~/.local, or press Enter for Not Now.\n"));
        f.type(c.line);
        EXPECT_EQ(answers.given, std::vector<bool>{c.accepted}) << c.line;
        EXPECT_EQ(f.quits, 0) << "the answer is the question's, not a command";
        EXPECT_FALSE(contains(f.panel(), "Install Tovelo Receiver in ~/.local?"));

        // The row stays; "m" moves, and open at login cannot be switched meanwhile.
        EXPECT_TRUE(contains(f.panel(),
                             "! Not installed: Running from the download, so it won’t open "
                             "again after the computer restarts.\n    [m] Install in ~/.local\n"));
        EXPECT_TRUE(contains(f.panel(), "    Open at login: off (not while running from the download)\n"));
        f.type("l");
        EXPECT_TRUE(
            contains(f.panel(), "Open at login is not available while the receiver runs from the download."));
        EXPECT_EQ(f.h.loginItem->registerCalls, 0);
        f.type("m");
        EXPECT_EQ(moves, 1);
        f.frontEnd->showAlert("Couldn’t move Tovelo Receiver",
                              "Copy it from the download into ~/Applications.");
        f.h.scheduler->runUntilIdle();
        EXPECT_TRUE(contains(f.panel(), "Couldn’t move Tovelo Receiver\nCopy it from the download"));
    }
}

}  // namespace
}  // namespace tovelo
