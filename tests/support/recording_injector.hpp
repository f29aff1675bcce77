// Stands in for input injection below the server: counts every call, adds up the motion, and writes one line
// per call into a log that may be shared with other doubles, so a test sees the order of everything.
// Benchmarks that count heap allocations switch the log off. Touch it only on the queue the server injects
// from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/input_operations.hpp"

namespace tovelo {

class RecordingInjector final : public InputOperations {
  public:
    using Log = std::vector<std::string>;

    RecordingInjector() : log_(std::make_shared<Log>()) {}
    explicit RecordingInjector(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    // One that only counts, for benchmarks that count heap allocations.
    static std::shared_ptr<RecordingInjector> countingOnly() {
        auto injector = std::make_shared<RecordingInjector>();
        injector->keepsLog = false;
        return injector;
    }

    void moveBy(double dx, double dy) override {
        injecting();
        ++moves;
        totalX += dx;
        totalY += dy;
        if (!keepsLog) return;
        std::ostringstream text;
        text << "move " << dx << " " << dy;
        record(text.str());
    }
    void setButton(MouseButton button, bool isDown) override {
        injecting();
        ++others;
        if (keepsLog) record("button " + std::to_string(rawValue(button)) + (isDown ? " down" : " up"));
    }
    void click(MouseButton button, int count) override {
        injecting();
        ++clicks;
        if (keepsLog) record("click " + std::to_string(rawValue(button)) + " " + std::to_string(count));
    }
    void scroll(int64_t dx, int64_t dy, std::optional<ScrollPhase> phase) override {
        injecting();
        ++others;
        if (!keepsLog) return;
        std::string name = "scroll";
        if (phase == ScrollPhase::began) name += " began";
        if (phase == ScrollPhase::changed) name += " changed";
        if (phase == ScrollPhase::ended) name += " ended";
        record(name + " " + std::to_string(dx) + " " + std::to_string(dy));
    }
    void typeText(std::string_view text) override {
        injecting();
        ++others;
        uint64_t lacking = 0;
        for (char c : text) lacking += lacks.find(c) != std::string::npos ? 1 : 0;
        countUntyped(lacking);
        if (keepsLog) record("text " + std::string(text));
    }
    void pressKey(KeyboardKey key, KeyModifiers modifiers) override {
        injecting();
        ++others;
        if (keepsLog)
            record("key " + std::to_string(rawValue(key)) + " " + std::to_string(modifiers.rawValue));
    }
    void pressMediaKey(MediaKey key) override {
        injecting();
        ++others;
        if (keepsLog) record("media " + std::to_string(rawValue(key)));
    }
    // Letting go of the buttons is always allowed, so it does not count as injecting.
    void releaseAllButtons() override {
        if (keepsLog) record("release");
    }
    uint64_t untypedCharacters() const override { return untyped; }
    void watchUntypedCharacters(std::function<void(uint64_t)> handler) override {
        untypedHandler = std::move(handler);
    }
    // Counts characters skipped, telling the watcher as a backend does (a typing thread may do so late).
    void countUntyped(uint64_t count) {
        if (count == 0) return;
        untyped += count;
        if (untypedHandler) untypedHandler(untyped);
    }

    // The lines logged so far, leaving the log empty.
    Log take() { return std::exchange(*log_, {}); }

    // Off, nothing is logged (and nothing allocated); the counts go on.
    bool keepsLog = true;
    // Runs before every call that injects input, for instance to check that injecting is allowed now.
    std::function<void()> beforeInjecting;
    std::string lacks;  // characters (single bytes) the desktop cannot type; each is counted as untyped
    uint64_t untyped = 0;
    std::function<void(uint64_t)> untypedHandler;
    long moves = 0;
    long clicks = 0;
    long others = 0;  // calls other than moves and clicks, releaseAllButtons excluded
    double totalX = 0;
    double totalY = 0;

  private:
    void injecting() const {
        if (beforeInjecting) beforeInjecting();
    }
    void record(std::string line) { log_->push_back(std::move(line)); }

    std::shared_ptr<Log> log_;
};

}  // namespace tovelo
