// A private desktop session for tests of KWin and Mutter: a folder of its own (runtime folder, home, config,
// cache and data folders), a session bus of its own, and one compositor started headless in it, which a test
// can stop and start again on the same bus and the same Wayland socket. Everything goes when the object does.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tovelo::testing {

class DesktopTestSession {
  public:
    struct Compositor {
        std::vector<std::string> arguments;  // the program first; "{socket}" is replaced by the socket name
        std::map<std::string, std::string> environment;  // on top of the session's own
    };

    // Makes the folder and the bus; nothing, with the reason in why, when dbus-daemon cannot run.
    static std::unique_ptr<DesktopTestSession> create(std::string& why);
    ~DesktopTestSession();
    DesktopTestSession(const DesktopTestSession&) = delete;
    DesktopTestSession& operator=(const DesktopTestSession&) = delete;

    // Starts the compositor and waits until its Wayland socket takes clients.
    bool start(const Compositor& compositor, std::string& why);
    // Ends the compositor (and whatever it started); the bus stays.
    void stop();
    bool isAlive() const;

    const std::string& folder() const { return folder_; }
    const std::string& runtimeDir() const { return runtimeDir_; }
    const std::string& socketName() const { return socketName_; }
    std::string socketPath() const { return runtimeDir_ + "/" + socketName_; }
    const std::string& busAddress() const { return busAddress_; }
    // XDG_RUNTIME_DIR, WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS and the private home folders for a client.
    std::map<std::string, std::string> clientEnvironment() const;
    // Sets this process's own variables to clientEnvironment(), so code under test finds this desktop.
    void enterFromThisProcess() const;

  private:
    DesktopTestSession() = default;

    std::string folder_;
    std::string runtimeDir_;
    std::string socketName_ = "wayland-test";
    std::string busAddress_;
    pid_t busPid_ = -1;
    pid_t compositorPid_ = -1;
};

// kwin_wayland --virtual; the binary is copied into the session's folder under its own name, because the
// installed one carries a file capability that makes exec fail where capabilities cannot be raised, and its
// platform plugin checks the program name. trustEveryone switches KWin's interface permission checks off.
DesktopTestSession::Compositor kwinCompositor(const DesktopTestSession& session, bool trustEveryone,
                                              std::string& why);
// mutter --headless --wayland --no-x11 --virtual-monitor 1280x720.
DesktopTestSession::Compositor mutterCompositor();

}  // namespace tovelo::testing
