// The real receiver program on KDE Plasma and GNOME: each in its own private headless compositor, the
// receiver started as a user would start it in that session, paired by its link and driven by the phone
// simulator over loopback, with the recording window reporting what an application receives. Its very first
// panel already says that input can be posted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop_test_session.hpp"
#include "input/mutter/mutter_event_poster.hpp"
#include "protocol/pairing_link.hpp"
#include "receiver_process.hpp"
#include "support/hex.hpp"
#include "wayland_recorder_window.hpp"

namespace tovelo {
namespace {

using namespace tovelo::testing;
using Environment = std::map<std::string, std::optional<std::string>>;
using Event = RecorderWindow::Event;

bool is(const Event& e, const char* kind) {
    return e["event"] == kind;
}

class ReceiverOnDesktop : public ::testing::Test {
  protected:
    void TearDown() override {
        if (!desktop_) return;
        std::ifstream file(desktop_->folder() + "/receiver.err");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "");
    }

    bool startDesktop(const std::function<DesktopTestSession::Compositor(DesktopTestSession&)>& compositor,
                      std::string& why) {
        desktop_ = DesktopTestSession::create(why);
        if (!desktop_) return false;
        const auto c = compositor(*desktop_);
        return !c.arguments.empty() && desktop_->start(c, why);
    }

    // The session as the receiver finds it when started from the desktop: its Wayland display and its session
    // bus, no X display, and no system bus (so no DNS-SD: the phone connects by address).
    std::unique_ptr<ReceiverProcess> startReceiver() {
        Environment environment{{"DISPLAY", std::nullopt},
                                {"XAUTHORITY", std::nullopt},
                                {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tovelo-test-bus"}};
        for (const auto& [name, value] : desktop_->clientEnvironment()) environment[name] = value;
        auto receiver =
            std::make_unique<ReceiverProcess>(TOVELO_RECEIVER_BINARY, std::vector<std::string>{"--terminal"},
                                              environment, desktop_->folder() + "/receiver.err");
        EXPECT_TRUE(receiver->waitForLine([](const std::string& l) { return l.starts_with("✓ Input"); }, 20))
            << receiver->output();
        // Known when the backend opened: no panel drawn before said otherwise, not even the first.
        for (const auto& line : receiver->lines())
            EXPECT_FALSE(line.text.starts_with("! Input")) << receiver->output();
        return receiver;
    }

    ProgramResult runPhone(ReceiverProcess& receiver, const std::vector<std::string>& commands) const {
        const auto from = receiver.lineCount();
        receiver.type("p");
        auto line = receiver.waitForLine([](const std::string& l) { return l.starts_with("Pairing link: "); },
                                         10, from);
        if (!line) return {};
        const auto link = PairingLink::fromUrl(line->text.substr(std::string_view("Pairing link: ").size()));
        if (!link) return {};
        std::vector<std::string> arguments = {
            "--connect",  "127.0.0.1:" + std::to_string(link->port), "--secret",  test::hexText(link->secret),
            "--key-file", desktop_->folder() + "/phone.key",         "--timeout", "10"};
        for (const auto& c : commands) arguments.insert(arguments.end(), {"-c", c});
        return runProgram(TOVELO_PHONE_BINARY, arguments, {}, 40);
    }

    // Motion, a click and a drag, a finger scroll and wheel steps, text and a key chord, as a phone sends
    // them; checks what the window received. The layout is US: "ö" has no key there and is left out, never
    // replaced, and the panel says so.
    void drivePhoneAndCheck(ReceiverProcess& receiver, RecorderWindow& window) {
        const std::size_t from = window.count();
        const std::size_t panelFrom = receiver.lineCount();
        const auto phone =
            runPhone(receiver, {"motion 40 30 stream", "wait 0.2", "click left", "button left down",
                                "motion 10 0 stream", "button left up", "wait 0.3", "scroll 6 15 stream",
                                "wait 0.004", "scroll 12 30 stream", "wait 0.3", "wheel 0 80",
                                "text Hello, Wörld!", "key left shift,control", "key return", "wait 0.5"});
        EXPECT_EQ(phone.status, 0) << phone.output;
        ASSERT_TRUE(
            window.waitFor([](const Event& e) { return is(e, "key") && e["keysym"] == "Return"; }, 10, from))
            << window.output();
        std::vector<std::string> buttons;
        for (const auto& e : window.eventsOf("button", from)) buttons.push_back(e["state"]);
        EXPECT_EQ(buttons, (std::vector<std::string>{"pressed", "released", "pressed", "released"}));
        EXPECT_FALSE(window.eventsOf("motion", from).empty());
        double vertical = 0;
        for (const auto& e : window.eventsOf("axis", from))
            if (e["axis"] == "vertical") vertical += e["value"].get<double>();
        EXPECT_GT(vertical, 0) << window.output();
        EXPECT_EQ(window.typedText(from).substr(0, 12), "Hello, Wrld!");
        EXPECT_TRUE(receiver.waitForLine(
            [](const std::string& l) {
                return l == "! Some characters couldn’t be typed: the keyboard layout lacks them.";
            },
            5, panelFrom))
            << receiver.output();
        const auto left =
            window.waitFor([](const Event& e) { return is(e, "key") && e["keysym"] == "Left"; }, 1, from);
        ASSERT_TRUE(left);
        EXPECT_EQ((*left)["modifiers"], nlohmann::json({"Shift", "Control"}));
    }

    std::unique_ptr<DesktopTestSession> desktop_;
};

// The receiver is allowed through the desktop entry that names it, as the installed package provides.
TEST_F(ReceiverOnDesktop, APhoneDrivesAWindowOnKdePlasma) {
    std::string why;
    if (!startDesktop([&](DesktopTestSession& s) { return kwinCompositor(s, false, why); }, why))
        GTEST_SKIP() << "no KWin: " << why;
    std::ofstream(desktop_->folder() + "/share/applications/org.tovelo.receiver.desktop")
        << "[Desktop Entry]\nType=Application\nName=Tovelo Receiver\nExec="
        << std::filesystem::canonical(TOVELO_RECEIVER_BINARY).string()
        << "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n";
    // The receiver's fake input device gives the seat its pointer.
    auto receiver = startReceiver();
    RecorderWindow window(TOVELO_WAYLAND_RECORDER, desktop_->clientEnvironment());
    ASSERT_TRUE(window.waitUntilReady()) << window.output();
    drivePhoneAndCheck(*receiver, window);
}

TEST_F(ReceiverOnDesktop, APhoneDrivesAWindowOnGnome) {
    std::string why;
    if (!startDesktop([](DesktopTestSession&) { return mutterCompositor(); }, why))
        GTEST_SKIP() << "no Mutter: " << why;
    desktop_->enterFromThisProcess();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!MutterEventPoster::isOffered() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RecorderWindow window(TOVELO_WAYLAND_RECORDER, desktop_->clientEnvironment());
    auto receiver = startReceiver();
    ASSERT_TRUE(window.waitUntilReady()) << window.output();
    // Mutter places the window near the middle: walk the shared pointer there from the top left first.
    MutterEventPoster walker;
    ASSERT_TRUE(walker.isConnected());
    walker.postMotion({{-4000, -4000}, std::nullopt});
    bool entered = false;
    for (int step = 0; step < 16 && !entered; ++step) {
        walker.postMotion({{40, 22.5}, std::nullopt});
        entered = window.waitFor([](const Event& e) { return is(e, "enter"); }, 0.2).has_value();
    }
    ASSERT_TRUE(entered) << window.output();
    drivePhoneAndCheck(*receiver, window);
}

}  // namespace
}  // namespace tovelo
