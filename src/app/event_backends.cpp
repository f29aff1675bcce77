#include "app/event_backends.hpp"

#include <cstdlib>

#include "app/panel_text.hpp"
#include "platform/wayland/wayland_globals.hpp"
#include "platform/wayland/wlr_event_poster.hpp"
#include "platform/x11/x11_event_poster.hpp"
#include "platform/x11/x11_permission.hpp"

namespace tovelo {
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

bool x11Available(SessionFacts& facts) {
    return facts.x11CanPostEvents();
}

// In order of preference within each kind of session.
const EventBackend backends[] = {
    {"wlroots", true, wlrootsAvailable,
     [] { return std::shared_ptr<EventPoster>(std::make_shared<WlrootsEventPoster>()); }},
    {"X11", false, x11Available,
     [] { return std::shared_ptr<EventPoster>(std::make_shared<X11EventPoster>()); }},
};

constexpr const char* unsupportedCompositorSteps =
    "This Wayland desktop offers no way for the receiver to post pointer and keyboard input yet. sway, "
    "Hyprland, "
    "river, labwc and Wayfire work: they let applications add a virtual pointer and keyboard. On GNOME or "
    "KDE "
    "Plasma, choose an X11 session on the login screen (“GNOME on Xorg” or “Plasma (X11)”) and run the "
    "receiver "
    "there.";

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

bool SessionFacts::x11CanPostEvents() {
    if (!x11CanPost_)
        x11CanPost_ = environment_.x11Display && tovelo::x11CanPostEvents(*environment_.x11Display);
    return *x11CanPost_;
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

std::string permissionSteps(SessionFacts& facts) {
    if (!facts.isWaylandSession()) return permissionHelpText;
    return facts.waylandGlobals() ? unsupportedCompositorSteps : unreachableCompositorSteps;
}

}  // namespace tovelo
