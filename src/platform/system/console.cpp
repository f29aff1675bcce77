// One thread polls standard input, a signalfd for the quit signals and a wake-up pipe, so stopping never
// has to interrupt a blocked read.
#include "platform/system/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace tovelo {

namespace {
sigset_t quitSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}
}  // namespace

bool standardInputIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}
bool standardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

void writeToStandardOutput(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void holdQuitSignals() {
    const sigset_t set = quitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

struct ConsoleWatcher::State {
    Handlers handlers;
    bool readInput = false;
    int signalFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread thread;

    ~State() {
        for (int fd : {signalFd, wakeRead, wakeWrite})
            if (fd >= 0) ::close(fd);
    }

    void run() {
        std::string pending;
        bool inputOpen = readInput;
        for (;;) {
            pollfd fds[3] = {{wakeRead, POLLIN, 0}, {signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            const nfds_t count = inputOpen ? 3 : 2;
            if (::poll(fds, count, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) {
                signalfd_siginfo info{};
                if (::read(signalFd, &info, sizeof info) == sizeof info && handlers.quitSignal) {
                    handlers.quitSignal(static_cast<int>(info.ssi_signo));
                }
            }
            if (inputOpen && fds[2].revents) {
                char buffer[512];
                const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (got <= 0) {
                    inputOpen = false;
                    if (!pending.empty() && handlers.line) handlers.line(std::exchange(pending, {}));
                    if (handlers.endOfInput) handlers.endOfInput();
                    continue;
                }
                pending.append(buffer, static_cast<std::size_t>(got));
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                    std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    if (handlers.line) handlers.line(std::move(line));
                }
                // A line that never ends is not a command; keep memory bounded.
                if (pending.size() > 4096) pending.clear();
            }
        }
    }
};

std::unique_ptr<ConsoleWatcher> ConsoleWatcher::start(Handlers handlers, bool readInput) {
    auto state = std::make_shared<State>();
    state->handlers = std::move(handlers);
    state->readInput = readInput;
    const sigset_t set = quitSignals();
    state->signalFd = signalfd(-1, &set, SFD_CLOEXEC);
    int pipeFds[2];
    if (state->signalFd < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) return nullptr;
    state->wakeRead = pipeFds[0];
    state->wakeWrite = pipeFds[1];
    state->thread = std::thread([raw = state.get()] { raw->run(); });
    return std::unique_ptr<ConsoleWatcher>(new ConsoleWatcher(std::move(state)));
}

ConsoleWatcher::~ConsoleWatcher() {
    const char byte = 0;
    while (::write(state_->wakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
    if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace tovelo
