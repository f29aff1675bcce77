// A private Xvfb for tests: one 3360 x 1080 screen split into two monitors side by side, a
// 1920 x 1080 one at the origin and a 1440 x 900 one to its right.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovelo::testing {

class X11TestServer {
  public:
    static bool xvfbInstalled();
    // Nothing when the server did not come up; why says what failed. extra: more of Xvfb's options, such as
    // "-extension", "XTEST" for a display without it.
    static std::unique_ptr<X11TestServer> start(std::string& why, std::vector<std::string> extra = {});

    // Ends the server, as a display that goes away does.
    void stop();
    // Starts the server again on the same display number; false when it did not come up.
    bool restart(std::string& why);

    ~X11TestServer();
    X11TestServer(const X11TestServer&) = delete;
    X11TestServer& operator=(const X11TestServer&) = delete;

    const std::string& displayName() const { return displayName_; }
    // Loads the keyboard layouts (for example "us,ru" or "de") with setxkbmap; false when that failed.
    bool setKeyboardLayouts(const std::string& layouts) const;

  private:
    X11TestServer(pid_t pid, std::string displayName) : pid_(pid), displayName_(std::move(displayName)) {}
    // Runs Xvfb on display (":N"), or on a number it picks when display is empty; the display it runs on.
    static std::optional<std::string> spawn(const std::string& display, const std::vector<std::string>& extra,
                                            pid_t& pid, std::string& why);
    pid_t pid_;
    std::string displayName_;
    std::vector<std::string> extra_;
};

}  // namespace tovelo::testing
