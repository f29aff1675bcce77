#include "wayland_recorder_window.hpp"

#include <chrono>
#include <thread>

namespace tovelo::testing {
namespace {

std::optional<nlohmann::json> parsed(const std::string& line) {
    auto event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_discarded() || !event.is_object()) return std::nullopt;
    return event;
}

}  // namespace

RecorderWindow::RecorderWindow(const std::string& program,
                               const std::map<std::string, std::string>& environment,
                               const std::string& title) {
    std::map<std::string, std::optional<std::string>> changes;
    for (const auto& [name, value] : environment) changes[name] = value;
    changes["DISPLAY"] = std::nullopt;
    process_ =
        std::make_unique<ReceiverProcess>(program, std::vector<std::string>{"--title", title}, changes);
}

std::vector<RecorderWindow::Event> RecorderWindow::events() const {
    std::vector<Event> result;
    for (const auto& line : process_->lines())
        if (auto event = parsed(line.text)) result.push_back(std::move(*event));
    return result;
}

bool RecorderWindow::waitForKind(const std::string& kind, double timeoutSeconds, std::size_t fromLine) {
    const std::string mark = "\"event\":\"" + kind + "\"";
    return process_
        ->waitForLine([&](const std::string& line) { return line.find(mark) != std::string::npos; },
                      timeoutSeconds, fromLine)
        .has_value();
}

std::size_t RecorderWindow::count() const {
    return events().size();
}

std::optional<RecorderWindow::Event> RecorderWindow::waitFor(const std::function<bool(const Event&)>& matches,
                                                             double timeoutSeconds, std::size_t from,
                                                             std::size_t* index) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        const auto all = events();
        for (std::size_t i = from; i < all.size(); ++i) {
            if (matches(all[i])) {
                if (index) *index = i;
                return all[i];
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Waits for the next line (or a little while) before looking again.
        process_->waitForLine([](const std::string&) { return true; }, 0.05, process_->lineCount());
    }
}

bool RecorderWindow::waitUntilReady(double timeoutSeconds) {
    const auto shown = waitFor([](const Event& e) { return e["event"] == "shown"; }, timeoutSeconds);
    const auto bound = waitFor(
        [](const Event& e) { return e["event"] == "bound" && e["pointer"] == true && e["keyboard"] == true; },
        timeoutSeconds);
    const auto keymap = waitFor([](const Event& e) { return e["event"] == "keymap"; }, timeoutSeconds);
    return shown && bound && keymap;
}

std::vector<RecorderWindow::Event> RecorderWindow::eventsOf(const std::string& kind, std::size_t from) const {
    std::vector<Event> result;
    const auto all = events();
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i]["event"] == kind) result.push_back(all[i]);
    return result;
}

std::string RecorderWindow::typedText(std::size_t from) const {
    std::string text;
    for (const auto& key : eventsOf("key", from))
        if (key["state"] == "pressed") text += key.value("utf8", "");
    return text;
}

}  // namespace tovelo::testing
