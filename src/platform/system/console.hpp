// The process's console: whether standard input and output are terminals, the lines typed on standard
// input, and the signals that ask the program to quit, all delivered from one watcher thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovelo {

bool standardInputIsTerminal();
bool standardOutputIsTerminal();
// Writes all of text to standard output; a closed output is ignored.
void writeToStandardOutput(std::string_view text);

// Call first in main, before any thread exists: SIGINT, SIGTERM and SIGHUP are then held for the console
// watcher in every thread, and a closed output pipe no longer kills the process.
void holdQuitSignals();

class ConsoleWatcher {
  public:
    struct Handlers {
        std::function<void(std::string line)> line;  // without its line end
        std::function<void()> endOfInput;            // standard input closed or unreadable
        std::function<void(int signal)> quitSignal;
    };

    // Starts the watcher thread; handlers run on it. readInput false leaves standard input alone.
    static std::unique_ptr<ConsoleWatcher> start(Handlers handlers, bool readInput);
    // Stops and joins the thread; no handler runs afterwards.
    ~ConsoleWatcher();
    ConsoleWatcher(const ConsoleWatcher&) = delete;
    ConsoleWatcher& operator=(const ConsoleWatcher&) = delete;

    struct State;

  private:
    explicit ConsoleWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace tovelo
