// The recording Wayland client (tovelo-wayland-recorder) run by a test: its JSON lines, parsed, and waits for
// the events a test expects.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "receiver_process.hpp"

namespace tovelo::testing {

class RecorderWindow {
  public:
    using Event = nlohmann::json;

    // Starts the recorder on the compositor named by the environment (XDG_RUNTIME_DIR, WAYLAND_DISPLAY).
    RecorderWindow(const std::string& program, const std::map<std::string, std::string>& environment,
                   const std::string& title = "tovelo-recorder");

    // Shown, with a pointer and a keyboard bound; false after timeoutSeconds.
    bool waitUntilReady(double timeoutSeconds = 10);
    // The first event from index `from` on that matches; its index in *index.
    std::optional<Event> waitFor(const std::function<bool(const Event&)>& matches, double timeoutSeconds,
                                 std::size_t from = 0, std::size_t* index = nullptr);
    std::vector<Event> events() const;
    std::size_t count() const;
    std::string output() const { return process_->output(); }

    // Events of one kind ("motion", "key", …) from index `from` on.
    std::vector<Event> eventsOf(const std::string& kind, std::size_t from = 0) const;
    // The text typed by key presses from index `from` on.
    std::string typedText(std::size_t from = 0) const;

    // For timing, without parsing what came before: the lines reported so far, and the wait for a line from
    // `fromLine` on that reports an event of that kind ("motion", …).
    std::size_t lineCount() const { return process_->lineCount(); }
    bool waitForKind(const std::string& kind, double timeoutSeconds, std::size_t fromLine);

  private:
    std::unique_ptr<ReceiverProcess> process_;
};

}  // namespace tovelo::testing
