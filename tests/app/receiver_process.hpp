// The real receiver program as a child of the test: its standard input is a pipe the test types into,
// its standard output is read line by line with the time each line arrived.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovelo::testing {

class ReceiverProcess {
  public:
    using Clock = std::chrono::steady_clock;
    struct Line {
        Clock::time_point at;
        std::string text;
    };

    // Starts program with the arguments and this process's environment changed by `environment` (a value
    // of nothing removes the variable), inside the network namespace `netns` when one is named.
    // Its standard output is a terminal, as a user's would be; the panel it redraws there is read as lines.
    // Its standard error goes to errorFile (sanitizer reports end up there), or nowhere when empty.
    ReceiverProcess(const std::string& program, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::optional<std::string>>& environment,
                    const std::string& errorFile = {}, const std::string& netns = {});
    ~ReceiverProcess();  // kills the program if it still runs
    ReceiverProcess(const ReceiverProcess&) = delete;
    ReceiverProcess& operator=(const ReceiverProcess&) = delete;

    bool isRunning() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void type(const std::string& line);
    void signal(int signal);
    // The exit status, or nothing when it did not exit in time (it is then killed).
    std::optional<int> waitForExit(double timeoutSeconds);

    // The first line from `from` on that matches, waiting up to timeoutSeconds; its index is in *index.
    std::optional<Line> waitForLine(const std::function<bool(const std::string&)>& matches,
                                    double timeoutSeconds, std::size_t from = 0,
                                    std::size_t* index = nullptr);
    std::size_t lineCount() const;
    std::vector<Line> lines() const;
    std::string output() const;

  private:
    void readLoop(int fd);

    pid_t pid_ = -1;
    int input_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Line> lines_;
    bool ended_ = false;
};

// Runs program with arguments and environment changes, returning its exit status and standard output.
struct ProgramResult {
    int status = -1;
    std::string output;
};
// Standard error is kept too when errorFile names a file.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::optional<std::string>>& environment,
                         double timeoutSeconds, const std::string& errorFile = {});

}  // namespace tovelo::testing
