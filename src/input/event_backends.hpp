// The one place that knows the event backends and picks the one for this session. On a Wayland session only a
// backend that reaches Wayland windows will do (XTEST there reaches only the few X11 windows under Xwayland):
// the first whose compositor protocol is offered. Otherwise XTEST on the X display. Whether input can be
// posted is the state of the backend this picks (see chosen_event_poster.hpp), and the steps shown when there
// is none fit the session.
//
// Adding a backend is one entry in eventBackends (event_backends.cpp): its name, whether it reaches Wayland
// windows, a cheap check of the session, and how to make its poster.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "input/events/event_poster.hpp"
#include "input/x11/x11_permission.hpp"

namespace tovelo {

// What the backends' checks look at, each asked at most once per choice.
class SessionFacts {
  public:
    struct Environment {
        std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY
        std::optional<std::string> sessionType;     // XDG_SESSION_TYPE
        std::optional<std::string> x11Display;      // DISPLAY
    };
    static Environment processEnvironment();

    explicit SessionFacts(Environment environment = processEnvironment());

    // WAYLAND_DISPLAY is set or the session says it is a Wayland one.
    bool isWaylandSession() const;
    // The compositor's globals; nothing when it cannot be reached.
    const std::optional<std::vector<std::string>>& waylandGlobals();
    // The X display opens and offers XTEST.
    bool x11CanPostEvents();
    // The X display opens but offers no XTEST: the one thing to say is that.
    bool x11LacksXTest();

  private:
    Environment environment_;
    std::optional<std::optional<std::vector<std::string>>> waylandGlobals_;
    std::optional<X11Reach> x11Reach_;
    X11Reach x11Reach();
};

struct EventBackend {
    const char* name;
    bool reachesWaylandWindows;
    bool (*isAvailable)(SessionFacts& facts);
    std::shared_ptr<EventPoster> (*make)();
};

std::span<const EventBackend> eventBackends();

// What the user must do when input cannot be posted on an X11 session: when the display cannot be
// reached, and when it is reached but offers no XTEST.
extern const char* const permissionHelpText;
extern const char* const xtestMissingText;

// The backend for this session; nothing when none can post here.
const EventBackend* chooseEventBackend(SessionFacts& facts);

// What the user can do when no backend can post in this session.
std::string permissionSteps(SessionFacts& facts);

// Where what the choice depends on shows up as files: the folder of the Wayland sockets, the X server
// sockets, and the folders of desktop entries (KWin lets a program post once its entry asks for it).
std::vector<std::filesystem::path> sessionChangePlaces();

}  // namespace tovelo
