#include "input/event_backends.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "input/kwin/kwin_event_poster.hpp"
#include "input/mutter/mutter_event_poster.hpp"
#include "input/wayland/wayland_globals.hpp"
#include "input/wlroots/wlr_event_poster.hpp"
#include "input/x11/x11_event_poster.hpp"
#include "input/x11/x11_permission.hpp"

namespace tovelo {

const char* const permissionHelpText =
    "Pointer and keyboard input goes to the X display through its XTEST extension. Run the receiver inside "
    "your desktop session, or point DISPLAY (and XAUTHORITY) at that display.";
const char* const xtestMissingText =
    "This X display offers no XTEST extension, which the receiver posts pointer and keyboard input through. "
    "X servers offer it unless started with “-extension XTEST”: start the display without that option, "
    "or run the receiver in a session whose display has it.";

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

bool wlrootsAvailable(SessionFacts& facts) {
    const auto& globals = facts.waylandGlobals();
    return globals && WlrootsEventPoster::isOffered(*globals);
}

bool kwinAvailable(SessionFacts& facts) {
    const auto& globals = facts.waylandGlobals();
    return globals && KwinEventPoster::isOffered(*globals);
}

// Mutter's own globals, offered to every client; with them, its remote desktop is the way in.
bool isMutter(const std::vector<std::string>& globals) {
    return std::find(globals.begin(), globals.end(), "gtk_shell1") != globals.end();
}

bool mutterAvailable(SessionFacts& facts) {
    const auto& globals = facts.waylandGlobals();
    return globals && isMutter(*globals) && MutterEventPoster::isOffered();
}

bool x11Available(SessionFacts& facts) {
    return facts.x11CanPostEvents();
}

// In order of preference within each kind of session.
const EventBackend backends[] = {
    {"wlroots", true, wlrootsAvailable,
     [] { return std::shared_ptr<EventPoster>(std::make_shared<WlrootsEventPoster>()); }},
    {"KWin", true, kwinAvailable,
     [] { return std::shared_ptr<EventPoster>(std::make_shared<KwinEventPoster>()); }},
    {"Mutter", true, mutterAvailable,
     [] { return std::shared_ptr<EventPoster>(std::make_shared<MutterEventPoster>()); }},
    {"X11", false, x11Available,
     [] { return std::shared_ptr<EventPoster>(std::make_shared<X11EventPoster>()); }},
};

constexpr const char* unsupportedCompositorSteps =
    "This Wayland desktop offers no way for the receiver to post pointer and keyboard input yet. KDE Plasma, "
    "GNOME, sway, Hyprland, river, labwc and Wayfire work. On another desktop, choose an X11 session on the "
    "login screen and run the receiver there.";

constexpr const char* mutterUnreachableSteps =
    "GNOME takes pointer and keyboard input through its remote desktop on your session bus, which the "
    "receiver "
    "cannot reach. Run the receiver inside your GNOME session (from its application menu or a terminal "
    "opened "
    "on the desktop), so that DBUS_SESSION_BUS_ADDRESS names your session's bus.";

// KWin grants fake input only to a program whose installed desktop entry asks for it and names its path.
std::string kwinSteps() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) self = "/path/to/tovelo-receiver";
    return "KDE Plasma lets a program post pointer and keyboard input only when its installed desktop entry "
           "asks for it. Install the receiver’s package, or create "
           "~/.local/share/applications/org.tovelo.receiver.desktop with these lines:\n"
           "[Desktop Entry]\nType=Application\nName=Tovelo Receiver\nExec=" +
           self +
           "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\nThe receiver notices the entry within "
           "a few seconds.";
}

constexpr const char* unreachableCompositorSteps =
    "Pointer and keyboard input goes to the Wayland compositor of your desktop. Run the receiver inside your "
    "desktop session, or point WAYLAND_DISPLAY (and XDG_RUNTIME_DIR) at the compositor's socket.";

}  // namespace

SessionFacts::Environment SessionFacts::processEnvironment() {
    return {variable("WAYLAND_DISPLAY"), variable("XDG_SESSION_TYPE"), variable("DISPLAY")};
}

SessionFacts::SessionFacts(Environment environment) : environment_(std::move(environment)) {}

bool SessionFacts::isWaylandSession() const {
    return environment_.waylandDisplay || environment_.sessionType == "wayland";
}

const std::optional<std::vector<std::string>>& SessionFacts::waylandGlobals() {
    if (!waylandGlobals_) waylandGlobals_ = tovelo::waylandGlobals(environment_.waylandDisplay.value_or(""));
    return *waylandGlobals_;
}

X11Reach SessionFacts::x11Reach() {
    if (!x11Reach_)
        x11Reach_ =
            environment_.x11Display ? tovelo::x11Reach(*environment_.x11Display) : X11Reach::noDisplay;
    return *x11Reach_;
}

bool SessionFacts::x11CanPostEvents() {
    return x11Reach() == X11Reach::ready;
}

bool SessionFacts::x11LacksXTest() {
    return x11Reach() == X11Reach::noXTest;
}

std::span<const EventBackend> eventBackends() {
    return backends;
}

const EventBackend* chooseEventBackend(SessionFacts& facts) {
    const bool wayland = facts.isWaylandSession();
    for (const auto& backend : backends)
        if (backend.reachesWaylandWindows == wayland && backend.isAvailable(facts)) return &backend;
    return nullptr;
}

std::vector<std::filesystem::path> sessionChangePlaces() {
    std::vector<std::filesystem::path> places;
    if (const auto runtime = variable("XDG_RUNTIME_DIR")) places.emplace_back(*runtime);
    places.emplace_back("/tmp/.X11-unix");
    if (const auto data = variable("XDG_DATA_HOME")) {
        places.push_back(std::filesystem::path(*data) / "applications");
    } else if (const auto home = variable("HOME")) {
        places.push_back(std::filesystem::path(*home) / ".local/share/applications");
    }
    std::string dirs = variable("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        if (end > start)
            places.push_back(std::filesystem::path(dirs.substr(start, end - start)) / "applications");
        start = end + 1;
    }
    return places;
}

std::string permissionSteps(SessionFacts& facts) {
    if (!facts.isWaylandSession()) return facts.x11LacksXTest() ? xtestMissingText : permissionHelpText;
    const auto& globals = facts.waylandGlobals();
    if (!globals) return unreachableCompositorSteps;
    if (KwinEventPoster::isKwin(*globals)) return kwinSteps();
    if (isMutter(*globals)) return mutterUnreachableSteps;
    return unsupportedCompositorSteps;
}

}  // namespace tovelo
