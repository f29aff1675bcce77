// A private headless sway for tests. sway refuses to run as root, so it runs as a throwaway system user made
// for it, with its own runtime folder; everything (the compositor, the folder, the user) goes when the object
// does. Users left behind by a test process that died are removed at the next start.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tovelo::testing {

class SwayTestCompositor {
  public:
    // Nothing, with the reason in why, when sway is missing or this process may not make users (not root).
    static std::unique_ptr<SwayTestCompositor> start(std::string& why, int width = 1024, int height = 768);
    ~SwayTestCompositor();
    SwayTestCompositor(const SwayTestCompositor&) = delete;
    SwayTestCompositor& operator=(const SwayTestCompositor&) = delete;

    const std::string& runtimeDir() const { return runtimeDir_; }
    const std::string& socketName() const { return socketName_; }
    // XDG_RUNTIME_DIR and WAYLAND_DISPLAY for a client of this compositor.
    std::map<std::string, std::string> clientEnvironment() const;

    // Runs sway commands over its IPC socket; the JSON reply, or nothing when sway did not answer.
    std::optional<std::string> command(const std::string& commands) const;
    // The JSON of GET_OUTPUTS.
    std::optional<std::string> outputs() const;
    // The JSON of GET_TREE: every output, workspace and window, tiled ("nodes") or floating
    // ("floating_nodes").
    std::optional<std::string> tree() const;
    // Whether sway still runs and answers.
    bool isAlive() const;
    // Stops sway and starts it again on the same socket (a compositor that went away and came back).
    bool restart(std::string& why);

  private:
    SwayTestCompositor() = default;
    bool launch(std::string& why);
    void stop();
    std::optional<std::string> ipc(uint32_t type, const std::string& payload) const;

    std::string user_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string runtimeDir_;
    std::string socketName_ = "wayland-1";
    std::string config_;
    pid_t pid_ = -1;
};

}  // namespace tovelo::testing
