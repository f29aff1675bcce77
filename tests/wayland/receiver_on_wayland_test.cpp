// The real receiver program on Wayland: on a private headless sway, paired by its link and driven by the
// phone simulator over loopback, with the recording window reporting what an application receives; and on
// compositors it cannot post to, where it says so. One sway serves every test of this program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bare_wayland_compositor.hpp"
#include "protocol/pairing_link.hpp"
#include "receiver_process.hpp"
#include "support/hex.hpp"
#include "sway_test_compositor.hpp"
#include "wayland_recorder_window.hpp"

namespace tovelo {
namespace {

using namespace tovelo::testing;
using Environment = std::map<std::string, std::optional<std::string>>;
using Event = RecorderWindow::Event;

SwayTestCompositor* sway = nullptr;
std::string swayMissing;

class SwayEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { compositor_ = SwayTestCompositor::start(swayMissing), sway = compositor_.get(); }
    void TearDown() override { sway = nullptr, compositor_.reset(); }

  private:
    std::unique_ptr<SwayTestCompositor> compositor_;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new SwayEnvironment);

bool is(const Event& e, const char* kind) {
    return e["event"] == kind;
}

std::vector<nlohmann::json> jsonLines(const std::string& output) {
    std::vector<nlohmann::json> events;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_discarded()) events.push_back(std::move(event));
    }
    return events;
}

std::vector<bool> inputAllowedStatuses(const std::string& phoneOutput) {
    std::vector<bool> result;
    for (const auto& e : jsonLines(phoneOutput))
        if (e.value("event", "") == "message" && e.value("kind", "") == "status")
            result.push_back(e["inputAllowed"]);
    return result;
}

class ReceiverOnWayland : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!sway) GTEST_SKIP() << "no sway: " << swayMissing;
        // Short: a socket path inside it must fit in 108 bytes.
        static int counter = 0;
        home_ = std::filesystem::temp_directory_path() /
                ("tovelo-wl-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_ / "runtime");
        std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all);
    }
    void TearDown() override {
        if (home_.empty()) return;
        std::ifstream file(errorFile());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "");
        std::filesystem::remove_all(home_);
    }

    std::string swaySocket() const { return sway->runtimeDir() + "/" + sway->socketName(); }

    // A Wayland session with no X display and no system bus (so no DNS-SD: the phone connects by address).
    Environment receiverEnvironment(const std::optional<std::string>& waylandDisplay) const {
        return Environment{
            {"WAYLAND_DISPLAY", waylandDisplay},
            {"XDG_SESSION_TYPE", "wayland"},
            {"DISPLAY", std::nullopt},
            {"XAUTHORITY", std::nullopt},
            {"XDG_RUNTIME_DIR", (home_ / "runtime").string()},
            {"HOME", (home_ / "home").string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"XDG_DATA_HOME", (home_ / "data").string()},
            {"XDG_STATE_HOME", (home_ / "state").string()},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tovelo-test-bus"},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        };
    }

    std::unique_ptr<ReceiverProcess> startReceiver(const std::optional<std::string>& waylandDisplay) {
        auto receiver =
            std::make_unique<ReceiverProcess>(TOVELO_RECEIVER_BINARY, std::vector<std::string>{"--terminal"},
                                              receiverEnvironment(waylandDisplay), errorFile());
        // Listening, with no DNS-SD daemon on the bus it was given.
        EXPECT_TRUE(receiver->waitForLine(
            [](const std::string& l) {
                return l.starts_with(
                    "  Wi‑Fi: Phones can’t find this computer on the network: avahi-daemon "
                    "isn’t running.");
            },
            20))
            << receiver->output();
        return receiver;
    }

    static std::optional<PairingLink> showPairingLink(ReceiverProcess& receiver) {
        const auto from = receiver.lineCount();
        receiver.type("p");
        auto line = receiver.waitForLine([](const std::string& l) { return l.starts_with("Pairing link: "); },
                                         10, from);
        if (!line) return std::nullopt;
        return PairingLink::fromUrl(line->text.substr(std::string_view("Pairing link: ").size()));
    }

    ProgramResult runPhone(const PairingLink& link, const std::vector<std::string>& commands) const {
        std::vector<std::string> arguments = {
            "--connect",  "127.0.0.1:" + std::to_string(link.port), "--secret",  test::hexText(link.secret),
            "--key-file", (home_ / "phone.key").string(),           "--timeout", "10"};
        for (const auto& c : commands) arguments.insert(arguments.end(), {"-c", c});
        return runProgram(TOVELO_PHONE_BINARY, arguments, {}, 40);
    }

    std::string errorFile() const { return (home_ / "receiver.err").string(); }

    std::filesystem::path home_;
};

TEST_F(ReceiverOnWayland, APhoneMovesClicksScrollsAndTypesIntoAWaylandWindow) {
    ASSERT_TRUE(sway->command("focus output HEADLESS-1"));
    RecorderWindow window(TOVELO_WAYLAND_RECORDER, sway->clientEnvironment());
    auto receiver = startReceiver(swaySocket());
    ASSERT_TRUE(receiver->waitForLine([](const std::string& l) { return l.starts_with("✓ Input"); }, 10))
        << receiver->output();
    // Known when the backend opened: no panel drawn before said otherwise.
    for (const auto& line : receiver->lines()) EXPECT_FALSE(line.text.starts_with("! Input")) << line.text;
    // The receiver's devices give the seat its pointer and keyboard.
    ASSERT_TRUE(window.waitUntilReady()) << window.output();
    ASSERT_TRUE(sway->command("seat - cursor set 512 384"));
    ASSERT_TRUE(window.waitFor([](const Event& e) { return is(e, "motion") || is(e, "enter"); }, 5));
    const std::size_t from = window.count();

    const auto link = showPairingLink(*receiver);
    ASSERT_TRUE(link) << receiver->output();
    const std::string text = "Hello, Wörld! é ü ß 中 😀 e+◌́";
    const auto phone = runPhone(
        *link, {"motion 40 30 stream", "precise 1 0 stream", "precise 2 0 stream", "wait 0.2", "click left",
                "button left down", "motion 10 0 stream", "button left up", "wait 0.3", "scroll 6 15 stream",
                "wait 0.004", "scroll 12 30 stream", "wait 0.3", "wheel 0 80", "text " + text,
                "key left shift,control", "key return", "media playPause", "wait 0.5"});
    EXPECT_EQ(phone.status, 0) << phone.output;
    EXPECT_EQ(inputAllowedStatuses(phone.output), std::vector<bool>{true}) << phone.output;
    ASSERT_TRUE(window.waitFor([](const Event& e) { return is(e, "key") && e["keysym"] == "XF86AudioPlay"; },
                               10, from))
        << window.output();

    // Relative motion, whole and in quarters: 512 + 40 + 0.75, 384 + 30.
    const auto motions = window.eventsOf("motion", from);
    const auto reached = [&](double x, double y) {
        return std::any_of(motions.begin(), motions.end(),
                           [&](const Event& e) { return e["x"] == x && e["y"] == y; });
    };
    EXPECT_TRUE(reached(552, 414));
    EXPECT_TRUE(reached(552.75, 414));
    EXPECT_TRUE(reached(562.75, 414));  // the drag
    std::vector<std::string> buttons;
    for (const auto& e : window.eventsOf("button", from)) buttons.push_back(e["state"]);
    EXPECT_EQ(buttons, (std::vector<std::string>{"pressed", "released", "pressed", "released"}));

    // The gesture in pixels on both axes, ended by a stop; the wheel in whole steps.
    double vertical = 0, horizontal = 0;
    for (const auto& e : window.eventsOf("axis", from))
        (e["axis"] == "vertical" ? vertical : horizontal) += e["value"].get<double>();
    EXPECT_EQ(vertical, 45 + 2 * 15);  // the gesture's pixels, and two wheel steps of 15
    EXPECT_EQ(horizontal, 18);
    EXPECT_EQ(window.eventsOf("axis_stop", from).size(), 2u);
    const auto steps = window.eventsOf("axis_discrete", from);
    ASSERT_EQ(steps.size(), 1u) << window.output();
    EXPECT_EQ(steps[0]["discrete"], 2);
    EXPECT_TRUE(sway->isAlive());

    EXPECT_EQ(window.typedText(from).substr(0, text.size()), text);
    const auto left =
        window.waitFor([](const Event& e) { return is(e, "key") && e["keysym"] == "Left"; }, 1, from);
    ASSERT_TRUE(left);
    EXPECT_EQ((*left)["modifiers"], nlohmann::json({"Shift", "Control"}));
    EXPECT_TRUE(
        window.waitFor([](const Event& e) { return is(e, "key") && e["keysym"] == "Return"; }, 1, from));
}

TEST_F(ReceiverOnWayland, TheCheckModeAnswersForTheBackendOfTheSession) {
    BareWaylandCompositor bare((home_ / "bare-wayland").string());
    ASSERT_TRUE(bare.isListening());
    struct Case {
        std::optional<std::string> waylandDisplay;
        const char* answer;
    };
    const Case cases[] = {
        {swaySocket(), "1\n"},                        // wlroots: both device managers offered
        {(home_ / "bare-wayland").string(), "0\n"},   // a compositor without them
        {(home_ / "no-compositor").string(), "0\n"},  // none at all
        {std::nullopt, "0\n"},                        // a Wayland session by its type alone
    };
    for (const auto& c : cases) {
        // The check mode answers under its name and under its older one.
        for (const char* option : {"--input-check", "--accessibility-check"}) {
            const auto result =
                runProgram(TOVELO_RECEIVER_BINARY, {option}, receiverEnvironment(c.waylandDisplay), 10);
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.output, c.answer) << c.waylandDisplay.value_or("(none)") << " " << option;
        }
    }
}

TEST_F(ReceiverOnWayland, OnACompositorItCannotPostToInputIsNotAllowedAndThePanelSaysWhatToDo) {
    BareWaylandCompositor bare((home_ / "bare-wayland").string());
    ASSERT_TRUE(bare.isListening());
    auto receiver = startReceiver((home_ / "bare-wayland").string());
    ASSERT_TRUE(
        receiver->waitForLine([](const std::string& l) { return l.starts_with("! Input: Needed"); }, 10))
        << receiver->output();
    const auto link = showPairingLink(*receiver);
    ASSERT_TRUE(link) << receiver->output();
    const auto phone = runPhone(*link, {"click left", "wait 0.5"});
    EXPECT_EQ(phone.status, 0) << phone.output;
    // The welcome's status and a later permission answer may both say so; none may say allowed.
    const auto statuses = inputAllowedStatuses(phone.output);
    EXPECT_FALSE(statuses.empty()) << phone.output;
    for (const bool allowed : statuses) EXPECT_FALSE(allowed) << phone.output;
    // Input without the permission asks for it: the steps for this desktop appear.
    EXPECT_TRUE(receiver->waitForLine(
        [](const std::string& l) {
            return l.find("sway, Hyprland, river, labwc and Wayfire work") != std::string::npos;
        },
        10))
        << receiver->output();
    for (const auto& line : receiver->lines()) EXPECT_FALSE(line.text.starts_with("✓ Input")) << line.text;
}

TEST_F(ReceiverOnWayland, MotionFromThePhoneCrossesOntoASecondOutput) {
    ASSERT_TRUE(sway->command("create_output"));
    ASSERT_TRUE(sway->command("output HEADLESS-2 resolution 800x600 position 1024 0"));
    ASSERT_TRUE(sway->command("focus output HEADLESS-2"));
    RecorderWindow second(TOVELO_WAYLAND_RECORDER, sway->clientEnvironment(), "second");
    auto receiver = startReceiver(swaySocket());
    ASSERT_TRUE(second.waitUntilReady()) << second.output();
    ASSERT_TRUE(sway->command("seat - cursor set 1000 300"));
    const std::size_t from = second.count();
    const auto link = showPairingLink(*receiver);
    ASSERT_TRUE(link) << receiver->output();
    const auto phone = runPhone(*link, {"motion 100 0 stream", "motion 100 0 stream", "wait 0.5"});
    EXPECT_EQ(phone.status, 0) << phone.output;
    // 1000 + 200 is 176 pixels into the second output, within one step of wl_fixed (1/256 px): sway 1.10
    // places the pointer that much short after the crossing.
    const auto near = [](const nlohmann::json& value, double expected) {
        return value.is_number() && std::abs(value.get<double>() - expected) <= 1.0 / 256;
    };
    EXPECT_TRUE(second.waitFor(
        [&](const Event& e) {
            return (is(e, "motion") || is(e, "enter")) && near(e["x"], 176) && near(e["y"], 300);
        },
        10, from))
        << second.output();
    sway->command("output HEADLESS-2 disable");
}

}  // namespace
}  // namespace tovelo
