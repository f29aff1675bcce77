// The real receiver program as a user runs it: on a private Xvfb, advertised through the test network's
// avahi-daemon, with its own XDG folders, driven through its terminal front end and by the phone simulator.
// GoogleTest before Xlib: Xlib's None macro would break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "bluez_stand_in.hpp"
#include "net_test_namespace.hpp"
#include "protocol/pairing_link.hpp"
#include "receiver_process.hpp"
#include "support/hex.hpp"
#include "x11_test_server.hpp"
#include "x11_test_window.hpp"

namespace tovelo {
namespace {

using namespace tovelo::testing;
using Environment = std::map<std::string, std::optional<std::string>>;

constexpr const char* readyLine = "  Wi‑Fi: Ready – phones on this network can see this computer.";
constexpr std::string_view daemonUnreachableLine =
    "  Wi‑Fi: Phones can’t find this computer on the network: "
    "avahi-daemon isn’t running.";

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.starts_with(prefix);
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

std::optional<std::string> outcomeOf(const std::vector<nlohmann::json>& events) {
    for (const auto& e : events)
        if (e.value("event", "") == "outcome") return e.value("result", "");
    return std::nullopt;
}

std::vector<bool> inputAllowedStatuses(const std::vector<nlohmann::json>& events) {
    std::vector<bool> result;
    for (const auto& e : events)
        if (e.value("event", "") == "message" && e.value("kind", "") == "status")
            result.push_back(e["inputAllowed"]);
    return result;
}

unsigned pointerButtons(Display* display) {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return mask & (Button1Mask | Button2Mask | Button3Mask);
}

// One private world per test: Xvfb, XDG folders, the test network's bus, and the phone's key file.
class ReceiverEndToEnd : public ::testing::Test {
  protected:
    virtual bool needsTestNetwork() const { return true; }

    void SetUp() override {
        std::string why;
        if (needsTestNetwork()) {
            network_ = test::findTestNetwork(&why);
            if (!network_) GTEST_SKIP() << "no test network: " << why;
            receiverNamespace_ = network_->receiverNamespace;
        } else {
            // A namespace of this test's own: the receiver's ports are never the machine's.
            if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
            ownNamespace_ = "tovelo-e2e-rx-" + std::to_string(::getpid());
            const auto ok = [](const std::string& c) { return test::runCommand(c, 10).status == 0; };
            // With a wired interface of its own, as a computer on a network has, for the pairing link.
            const std::string in = "ip -n " + ownNamespace_ + " ";
            ASSERT_TRUE(ok("ip netns add " + ownNamespace_) && ok(in + "link set lo up") &&
                        ok(in + "link add eth0 type veth peer name eth1") &&
                        ok(in + "addr add 198.18.49.1/24 dev eth0") && ok(in + "link set eth1 up") &&
                        ok(in + "link set eth0 up"));
            receiverNamespace_ = ownNamespace_;
        }
        xserver_ = X11TestServer::start(why);
        if (!xserver_) GTEST_SKIP() << "no X server: " << why;
        home_ = std::filesystem::temp_directory_path() /
                ("tovelo-e2e-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_ / "run");
        std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
    }
    void TearDown() override {
        if (!ownNamespace_.empty()) test::runCommand("ip netns del " + ownNamespace_, 10);
        if (home_.empty()) return;
        EXPECT_EQ(errors(), "");
        std::filesystem::remove_all(home_);
    }

    Environment receiverEnvironment(bool withDisplay = true) const {
        return Environment{
            {"DISPLAY", withDisplay ? std::optional<std::string>(xserver_->displayName()) : std::nullopt},
            {"XAUTHORITY", std::nullopt},
            // An X11 session, even when the tests run inside a Wayland one.
            {"WAYLAND_DISPLAY", std::nullopt},
            {"XDG_SESSION_TYPE", std::nullopt},
            {"HOME", (home_ / "home").string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"XDG_DATA_HOME", (home_ / "data").string()},
            {"XDG_STATE_HOME", (home_ / "state").string()},
            // The one-receiver lock of this test's receiver: a receiver of the machine's user never meets it.
            {"XDG_RUNTIME_DIR", (home_ / "run").string()},
            // Without the test network, no bus at all: never the machine's own avahi-daemon or bluetoothd.
            {"DBUS_SYSTEM_BUS_ADDRESS", !systemBus_.empty() ? systemBus_
                                        : network_          ? network_->receiverBus
                                                            : "unix:path=/nonexistent/tovelo-test-bus"},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        };
    }

    std::unique_ptr<ReceiverProcess> startReceiver(bool withDisplay = true) {
        auto receiver = std::make_unique<ReceiverProcess>(
            TOVELO_RECEIVER_BINARY, std::vector<std::string>{"--terminal"}, receiverEnvironment(withDisplay),
            errorFile(), receiverNamespace_);
        // Listening: ready with the test network's DNS-SD; without it, listening but telling that no DNS-SD
        // daemon can be reached.
        const auto listening = [this](const std::string& l) {
            return network_ ? l == readyLine : l.starts_with(daemonUnreachableLine);
        };
        EXPECT_TRUE(receiver->waitForLine(listening, 20)) << receiver->output();
        return receiver;
    }

    static std::string computerNameOf(ReceiverProcess& receiver) {
        auto line = receiver.waitForLine(
            [](const std::string& l) { return startsWith(l, "Visible to phones as “"); }, 5);
        if (!line) return {};
        const std::string_view text = line->text;
        // The name sits between isolates (U+2068 … U+2069) inside the quotes.
        const auto open = text.find("“\u2068") + std::string_view("“\u2068").size();
        return std::string(text.substr(open, text.rfind("\u2069”") - open));
    }

    static std::optional<PairingLink> showPairingLink(ReceiverProcess& receiver) {
        const auto from = receiver.lineCount();
        receiver.type("p");
        auto line = receiver.waitForLine([](const std::string& l) { return startsWith(l, "Pairing link: "); },
                                         10, from);
        if (!line) return std::nullopt;
        return PairingLink::fromUrl(line->text.substr(std::string_view("Pairing link: ").size()));
    }

    // The phone simulator in the phone's namespace of the test network, finding the receiver by DNS-SD.
    ProgramResult runPhone(const std::string& computerName, std::vector<std::string> options,
                           const std::vector<std::string>& commands, double timeout = 40) const {
        std::vector<std::string> arguments = {"--browse", "--name",    computerName, "--key-file",
                                              keyFile(),  "--timeout", "10",         "--approval-timeout",
                                              "3"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        for (const auto& c : commands) {
            arguments.push_back("-c");
            arguments.push_back(c);
        }
        // From the phone's side of the veth pair, as a phone on the network would come.
        arguments.insert(arguments.begin(), {"netns", "exec", network_->phoneNamespace, TOVELO_PHONE_BINARY});
        return runProgram("/usr/sbin/ip", arguments,
                          Environment{{"DBUS_SYSTEM_BUS_ADDRESS", network_->phoneBus}}, timeout);
    }
    std::string keyFile() const { return (home_ / "phone.key").string(); }
    std::string errorFile() const { return (home_ / "receiver.err").string(); }
    // What the receiver wrote to standard error (nothing, unless a sanitizer found something).
    std::string errors() const {
        std::ifstream file(errorFile());
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::optional<test::TestNetwork> network_;
    std::string systemBus_;          // instead of the test network's, when set
    std::string receiverNamespace_;  // where the receiver runs: the test network's, or ownNamespace_
    std::string ownNamespace_;
    std::unique_ptr<X11TestServer> xserver_;
    std::filesystem::path home_;
};

TEST_F(ReceiverEndToEnd, PairsByTheShownLinkDrivesTheDisplayAndIsRecognisedAfterARestart) {
    X11TestWindow window(xserver_->displayName());
    ASSERT_TRUE(window.isReady());
    auto receiver = startReceiver();
    const std::string name = computerNameOf(*receiver);
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(receiver->waitForLine([](const std::string& l) { return startsWith(l, "✓ Input"); }, 10))
        << receiver->output();
    // Known when the backend opened: no panel drawn before said otherwise.
    for (const auto& line : receiver->lines()) EXPECT_FALSE(startsWith(line.text, "! Input")) << line.text;
    const auto link = showPairingLink(*receiver);
    ASSERT_TRUE(link) << receiver->output();
    // The .local name is the one the DNS-SD daemon answers for, whatever this machine calls itself.
    EXPECT_EQ(std::count(link->hosts.begin(), link->hosts.end(), "tovelo-rx.local"), 1) << link->url();

    XWarpPointer(window.display(), 0, DefaultRootWindow(window.display()), 0, 0, 0, 0, 300, 200);
    XSync(window.display(), False);
    window.drain(0.1);

    const std::string text = "Hello, W\xC3\xB6rld 42";  // the ö needs a keycode lent by the receiver
    auto phone = std::async(std::launch::async, [&] {
        return runPhone(name, {"--secret", test::hexText(link->secret)},
                        {"motion 40 30 stream", "wait 0.3", "click left", "wait 0.3", "scroll 0 -60 stream",
                         "wait 0.5", "text " + text, "wait 1"});
    });
    // Clicks and wheel steps first, then the text, read while it arrives.
    auto buttons = window.collect(
        [](const std::vector<XEvent>& events) {
            bool clicked = false, scrolled = false;
            for (const auto& e : events) {
                if (e.type == ButtonRelease && e.xbutton.button == Button1) clicked = true;
                if (e.type == ButtonPress && (e.xbutton.button == Button4 || e.xbutton.button == Button5))
                    scrolled = true;
            }
            return clicked && scrolled;
        },
        20);
    const std::string typed = window.typedText(15, 20);
    const auto result = phone.get();
    const auto events = jsonLines(result.output);
    ASSERT_EQ(outcomeOf(events), "approved") << result.output;
    EXPECT_EQ(inputAllowedStatuses(events), std::vector<bool>{true});

    int clicks = 0, wheelSteps = 0;
    for (const auto& e : buttons) {
        if (e.type == ButtonPress && e.xbutton.button == Button1) {
            ++clicks;
            EXPECT_EQ(e.xbutton.x_root, 340);
            EXPECT_EQ(e.xbutton.y_root, 230);
        }
        if (e.type == ButtonPress && e.xbutton.button == Button4)
            ++wheelSteps;  // content moves down: wheel up
    }
    EXPECT_EQ(clicks, 1);
    EXPECT_GE(wheelSteps, 1);
    EXPECT_EQ(typed, text);
    EXPECT_EQ(window.waitForPointer(340, 230, 2), std::make_pair(340, 230));

    // Quit from the terminal, start again: the stored key is enough, nobody is asked.
    receiver->type("q");
    ASSERT_EQ(receiver->waitForExit(10), 0);
    receiver = startReceiver();
    const auto again = runPhone(name, {}, {"motion -40 -30 stream", "wait 0.3"});
    EXPECT_EQ(outcomeOf(jsonLines(again.output)), "approved") << again.output;
    EXPECT_FALSE(receiver->waitForLine(
        [](const std::string& l) { return l.find("to control this computer?") != l.npos; }, 0.1));
    EXPECT_EQ(window.waitForPointer(300, 200, 5), std::make_pair(300, 200));
    receiver->signal(SIGTERM);
    EXPECT_EQ(receiver->waitForExit(10), 0);
}

// A second start is the way back to a receiver whose panel is out of sight: the running copy draws its panel
// again and the second one leaves, successfully. Where the running copy cannot be reached, the second one
// says it runs and leaves with a failure; either way the first one is untouched.
TEST_F(ReceiverEndToEnd, ASecondCopyHasTheRunningOneShowItsPanelAndLeaves) {
    auto receiver = startReceiver();
    const auto screen = [](const std::string& l) { return l.starts_with("Visible to phones as “"); };
    const auto keys = [](const std::string& l) { return l.starts_with("Keys: "); };
    ASSERT_TRUE(receiver->waitForLine(screen, 10)) << "the first screen never came";
    const std::filesystem::path socket = home_ / "run" / "tovelo-receiver.socket";
    struct stat info {};
    ASSERT_EQ(lstat(socket.c_str(), &info), 0) << "the receiver does not listen for a second start";
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string secondErrors = (home_ / "second.err").string();
    const auto errorsOfSecond = [&] {
        std::ifstream file(secondErrors);
        return std::string{std::istreambuf_iterator<char>(file), {}};
    };

    auto from = receiver->lineCount();
    const auto second =
        runProgram(TOVELO_RECEIVER_BINARY, {"--terminal"}, receiverEnvironment(), 10, secondErrors);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.output, "Tovelo Receiver is already running (process " +
                                 std::to_string(receiver->pid()) + "): it shows its panel now.\n");
    EXPECT_EQ(errorsOfSecond(), "");
    EXPECT_TRUE(receiver->waitForLine(screen, 10, from)) << "the running copy did not draw its panel again";

    // Not reachable: the old answer.
    std::filesystem::remove(socket);
    const auto third =
        runProgram(TOVELO_RECEIVER_BINARY, {"--terminal"}, receiverEnvironment(), 10, secondErrors);
    EXPECT_NE(third.status, 0);
    EXPECT_EQ(third.output, "") << "no panel: it never started";
    EXPECT_EQ(errorsOfSecond(), "tovelo-receiver: the receiver is already running (process " +
                                    std::to_string(receiver->pid()) +
                                    "); quit it before starting another.\n");

    // The first one still answers; once it is gone, a new one starts.
    from = receiver->lineCount();
    receiver->type("x");
    EXPECT_TRUE(receiver->waitForLine(keys, 10, from));
    receiver->type("q");
    ASSERT_EQ(receiver->waitForExit(10), 0);
    receiver = startReceiver();
    receiver->type("q");
    EXPECT_EQ(receiver->waitForExit(10), 0);
}

TEST_F(ReceiverEndToEnd, TheCheckModeAndThePhonesKnowWhetherInputCanBePosted) {
    struct Case {
        bool withDisplay;
        std::vector<std::string> arguments;
        const char* answer;
    };
    const std::vector<Case> cases = {
        {true, {"--input-check"}, "1\n"},
        {true, {"--help", "--input-check", "extra"}, "1\n"},
        {false, {"--input-check"}, "0\n"},
        // The older name answers the same.
        {true, {"--accessibility-check"}, "1\n"},
        {false, {"--accessibility-check"}, "0\n"},
    };
    for (const auto& c : cases) {
        const auto result =
            runProgram(TOVELO_RECEIVER_BINARY, c.arguments, receiverEnvironment(c.withDisplay), 10);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, c.answer);
    }
    // The check mode makes nothing: no settings, no login entry.
    EXPECT_FALSE(std::filesystem::exists(home_ / "config"));

    // Without a display the receiver still serves, and tells the phone that input is not allowed.
    auto receiver = startReceiver(false);
    const std::string name = computerNameOf(*receiver);
    ASSERT_TRUE(receiver->waitForLine(
        [](const std::string& l) { return startsWith(l, "! Input: Needed before"); }, 10));
    const auto link = showPairingLink(*receiver);
    ASSERT_TRUE(link);
    const auto result = runPhone(name, {"--secret", test::hexText(link->secret)}, {"wait 0.3"});
    const auto events = jsonLines(result.output);
    ASSERT_EQ(outcomeOf(events), "approved") << result.output;
    EXPECT_EQ(inputAllowedStatuses(events), std::vector<bool>{false});
    receiver->type("q");
    EXPECT_EQ(receiver->waitForExit(10), 0);
}

TEST_F(ReceiverEndToEnd, QuitSignalDuringADragReleasesTheHeldButton) {
    X11TestWindow window(xserver_->displayName());
    ASSERT_TRUE(window.isReady());
    auto receiver = startReceiver();
    const std::string name = computerNameOf(*receiver);
    const auto link = showPairingLink(*receiver);
    ASSERT_TRUE(link);
    auto phone = std::async(std::launch::async, [&] {
        return runPhone(name, {"--secret", test::hexText(link->secret), "--listen", "15"},
                        {"button left down", "motion 30 0 stream"});
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pointerButtons(window.display()) != Button1Mask && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(pointerButtons(window.display()), unsigned(Button1Mask)) << receiver->output();

    receiver->signal(SIGTERM);
    EXPECT_EQ(receiver->waitForExit(10), 0);
    EXPECT_EQ(pointerButtons(window.display()), 0u);
    phone.get();
}

// A veth pair between the receiver's namespace and one the test makes, up on both ends, so the receiver's
// namespace gains a running interface. Removed again at the end.
class TestVethPair {
  public:
    explicit TestVethPair(const std::string& receiverNamespace) {
        const auto ok = [](const std::string& command) { return test::runCommand(command, 10).status == 0; };
        ready_ = ok("ip netns add " + ns_) && ok("ip link add tovlc0 netns " + receiverNamespace +
                                                 " type veth peer name tovlc1 netns " + ns_);
        ok("ip netns exec " + receiverNamespace + " sysctl -qw net.ipv6.conf.tovlc0.disable_ipv6=1");
        ok("ip netns exec " + ns_ + " sysctl -qw net.ipv6.conf.tovlc1.disable_ipv6=1");
        ready_ = ready_ && ok("ip -n " + receiverNamespace + " link set tovlc0 up") &&
                 ok("ip -n " + ns_ + " link set tovlc1 up");
    }
    ~TestVethPair() { test::runCommand("ip netns del " + ns_, 10); }  // takes the pair with it
    bool isReady() const { return ready_; }

  private:
    std::string ns_ = "tovelo-e2e-" + std::to_string(::getpid());
    bool ready_ = false;
};

// The inode of the socket listening on the preferred port: a new one means the listeners were started afresh.
// (DNS-SD cannot tell: a withdrawal followed at once by the same registration never reaches browsers.)
std::string listenerInode(const std::string& receiverNamespace) {
    const auto listing =
        test::runCommand("ip netns exec " + receiverNamespace + " ss -Hltne 'sport = :47321'", 5).output;
    const auto at = listing.find("ino:");
    if (at == std::string::npos) return {};
    const auto end = listing.find_first_not_of("0123456789", at + 4);
    return listing.substr(at + 4, end - at - 4);
}

// Watching the network needs no DNS-SD: this one runs without the shared test network.
class ReceiverNetworkChange : public ReceiverEndToEnd {
  protected:
    bool needsTestNetwork() const override { return false; }
};

TEST_F(ReceiverNetworkChange, ReadvertisesTwoSecondsAfterTheChangeWhenNoPhoneIsConnected) {
    auto receiver = startReceiver();
    // Let the first path report settle: it only records the network as it is.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string before = listenerInode(receiverNamespace_);
    ASSERT_FALSE(before.empty());

    TestVethPair pair(receiverNamespace_);
    ASSERT_TRUE(pair.isReady());
    const auto changed = std::chrono::steady_clock::now();
    std::string now = before;
    while ((now == before || now.empty()) &&
           std::chrono::steady_clock::now() - changed < std::chrono::seconds(8)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        now = listenerInode(receiverNamespace_);
    }
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - changed).count();
    ASSERT_NE(now, before) << "the listeners were not started again";
    EXPECT_GE(after, 1.5) << receiver->output();
    EXPECT_LE(after, 4.0);
    receiver->type("q");
    EXPECT_EQ(receiver->waitForExit(10), 0);
}

// Over Bluetooth: the receiver's system bus is a private one with the bluetoothd stand-in on it, and the
// phone simulator is a central of the stand-in. No DNS-SD is involved. (Letting a phone in by the question
// needs a terminal; the in-process Bluetooth tests cover that path.)
class ReceiverOverBluetooth : public ReceiverEndToEnd {
  protected:
    bool needsTestNetwork() const override { return false; }
    void SetUp() override {
        std::string why;
        standIn_ = test::BluezStandIn::start(&why);
        if (!standIn_) GTEST_SKIP() << why;
        ASSERT_TRUE(standIn_->addAdapter("hci0"));
        systemBus_ = standIn_->busAddress();
        ReceiverEndToEnd::SetUp();
    }

    ProgramResult runBluetoothPhone(const std::string& keyFile, std::vector<std::string> options,
                                    const std::vector<std::string>& commands) const {
        std::vector<std::string> arguments = {"--bluetooth", "hci0", "--key-file",         keyFile,
                                              "--timeout",   "10",   "--approval-timeout", "10"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        for (const auto& c : commands) {
            arguments.push_back("-c");
            arguments.push_back(c);
        }
        return runProgram(TOVELO_PHONE_BINARY, arguments,
                          Environment{{"DBUS_SYSTEM_BUS_ADDRESS", systemBus_}}, 40);
    }

    std::unique_ptr<test::BluezStandIn> standIn_;
};

TEST_F(ReceiverOverBluetooth, PairsByTheShownLinkDrivesTheDisplayAndIsRecognisedByItsKey) {
    X11TestWindow window(xserver_->displayName());
    ASSERT_TRUE(window.isReady());
    auto receiver = startReceiver();
    ASSERT_TRUE(receiver->waitForLine(
        [](const std::string& l) {
            return l == "  Bluetooth: Ready – phones within Bluetooth range can see this computer.";
        },
        10))
        << receiver->output();
    ASSERT_TRUE(receiver->waitForLine([](const std::string& l) { return startsWith(l, "✓ Input"); }, 10));
    XWarpPointer(window.display(), 0, DefaultRootWindow(window.display()), 0, 0, 0, 0, 300, 200);
    XSync(window.display(), False);
    window.drain(0.1);

    // By the shown link, on the smallest link: motion, a click and text, every answer in 20-byte pieces.
    const auto link = showPairingLink(*receiver);
    ASSERT_TRUE(link) << receiver->output();
    const std::string text = "Hello, W\xC3\xB6rld 42";
    auto phone = std::async(std::launch::async, [&] {
        return runBluetoothPhone(
            keyFile(), {"--secret", test::hexText(link->secret), "--mtu", "23"},
            {"motion 40 30 stream", "wait 0.3", "click left", "wait 0.3", "text " + text, "wait 1"});
    });
    auto buttons = window.collect(
        [](const std::vector<XEvent>& events) {
            for (const auto& e : events)
                if (e.type == ButtonRelease && e.xbutton.button == Button1) return true;
            return false;
        },
        20);
    const std::string typed = window.typedText(15, 20);
    const auto result = phone.get();
    ASSERT_EQ(outcomeOf(jsonLines(result.output)), "approved") << result.output;
    int clicks = 0;
    for (const auto& e : buttons) {
        if (e.type == ButtonPress && e.xbutton.button == Button1) {
            ++clicks;
            EXPECT_EQ(e.xbutton.x_root, 340);
            EXPECT_EQ(e.xbutton.y_root, 230);
        }
    }
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(typed, text);

    // By the stored key, on a large link: nobody is asked.
    const auto again = runBluetoothPhone(keyFile(), {"--mtu", "185"}, {"motion -40 -30 stream", "wait 0.3"});
    EXPECT_EQ(outcomeOf(jsonLines(again.output)), "approved") << again.output;
    EXPECT_EQ(window.waitForPointer(300, 200, 5), std::make_pair(300, 200));

    receiver->type("q");
    EXPECT_EQ(receiver->waitForExit(10), 0);
}

}  // namespace
}  // namespace tovelo

namespace tovelo {
namespace {

// The real program with the desktop front end: no tray on a bare Xvfb, so its panel is a window; a phone
// that asks brings up the question, which is answered with the keyboard, as a user without a mouse would.
class ReceiverOnTheDesktop : public ReceiverEndToEnd {
  protected:
    bool needsTestNetwork() const override { return false; }

    // The X windows whose title contains text, as xdotool finds them.
    std::vector<std::string> windowsNamed(const std::string& text) const {
        const auto found = runProgram("/usr/bin/xdotool", {"search", "--name", text},
                                      Environment{{"DISPLAY", xserver_->displayName()}}, 5);
        std::vector<std::string> ids;
        std::istringstream lines(found.output);
        for (std::string id; std::getline(lines, id);)
            if (!id.empty()) ids.push_back(id);
        return ids;
    }
    std::optional<std::string> waitForWindow(const std::string& text, double seconds) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (auto ids = windowsNamed(text); !ids.empty()) return ids.back();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }
};

TEST_F(ReceiverOnTheDesktop, AllowingInTheQuestionApprovesThePhone) {
    if (!std::filesystem::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
    ReceiverProcess receiver(TOVELO_RECEIVER_BINARY, {}, receiverEnvironment(), errorFile(),
                             receiverNamespace_);
    ASSERT_TRUE(waitForWindow("Tovelo Receiver", 10)) << "the panel opens as a window without a tray";
    // The panel may come up before the listener does, and the simulator connects only once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (listenerInode(receiverNamespace_).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(listenerInode(receiverNamespace_).empty()) << "the receiver listens";

    auto phone = std::async(std::launch::async, [&] {
        return runProgram(
            "/usr/sbin/ip",
            {"netns", "exec", receiverNamespace_, TOVELO_PHONE_BINARY, "--connect", "127.0.0.1:47321",
             "--key-file", keyFile(), "--phone-name", "Anna", "--timeout", "10", "--approval-timeout", "20"},
            Environment{}, 40);
    });
    const auto question = waitForWindow("to control this computer?", 15);
    ASSERT_TRUE(question) << "no question came up";
    // "Don’t Allow" has the focus; the next button is "Allow", once the question has been up long enough.
    const auto keys = runProgram(
        "/usr/bin/xdotool",
        {"windowfocus", "--sync", *question, "sleep", "1.5", "key", "--delay", "50", "Tab", "space"},
        Environment{{"DISPLAY", xserver_->displayName()}}, 10);
    EXPECT_EQ(keys.status, 0);
    const auto result = phone.get();
    EXPECT_EQ(outcomeOf(jsonLines(result.output)), "approved") << result.output;
    EXPECT_TRUE(windowsNamed("to control this computer?").empty()) << "the question closed";

    receiver.signal(SIGTERM);
    EXPECT_EQ(receiver.waitForExit(10), 0);
    EXPECT_EQ(receiver.output(), "") << "the desktop front end writes nothing on the terminal";
}

TEST_F(ReceiverOnTheDesktop, ACopyFromTheDownloadAsksOnTheDesktopAndTakesTheRunningCopysPlace) {
    if (!std::filesystem::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
    namespace fs = std::filesystem;
    // An unpacked archive in the download folder: the program with its desktop module.
    const fs::path built(TOVELO_RECEIVER_BINARY);
    const fs::path unpacked = home_ / "home" / "Downloads" / "tovelo-receiver-0.1";
    fs::create_directories(unpacked / "bin");
    fs::create_directories(unpacked / "lib" / "tovelo-receiver");
    fs::copy_file(built, unpacked / "bin" / "tovelo-receiver");
    fs::copy_file(built.parent_path() / "libtovelo-desktop.so",
                  unpacked / "lib" / "tovelo-receiver" / "libtovelo-desktop.so");

    ReceiverProcess running(TOVELO_RECEIVER_BINARY, {}, receiverEnvironment(), errorFile(),
                            receiverNamespace_);
    ASSERT_TRUE(waitForWindow("Tovelo Receiver", 10));
    ReceiverProcess download((unpacked / "bin" / "tovelo-receiver").string(), {}, receiverEnvironment(),
                             errorFile(), receiverNamespace_);
    const auto question = waitForWindow("Install Tovelo Receiver in ~/.local?", 15);
    ASSERT_TRUE(question) << "no question came up";
    // "Install in ~/.local" is the default button.
    const auto keys = runProgram("/usr/bin/xdotool", {"windowfocus", "--sync", *question, "key", "Return"},
                                 Environment{{"DISPLAY", xserver_->displayName()}}, 10);
    EXPECT_EQ(keys.status, 0);
    EXPECT_EQ(running.waitForExit(20), 0) << "the running copy was asked to quit";

    // The download's process is now the moved copy, showing its own panel.
    const fs::path moved = home_ / "home" / ".local" / "bin" / "tovelo-receiver";
    const fs::path self = "/proc/" + std::to_string(download.pid()) + "/exe";
    // Compared as files, not as names: the receiver runs under `ip netns exec`, in a mount namespace of its
    // own, and the link names its file from that namespace's root, which is not this process's inside a
    // chroot.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code error;
    while (std::chrono::steady_clock::now() < until && !fs::equivalent(self, moved, error))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::equivalent(self, moved, error)) << fs::read_symlink(self, error) << " is not " << moved;
    EXPECT_TRUE(fs::exists(home_ / "home" / ".local" / "lib" / "tovelo-receiver" / "libtovelo-desktop.so"));
    EXPECT_TRUE(waitForWindow("Tovelo Receiver", 15));
    download.signal(SIGTERM);
    EXPECT_EQ(download.waitForExit(10), 0);
}

}  // namespace
}  // namespace tovelo
