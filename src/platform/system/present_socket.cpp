#include "platform/system/present_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <asio.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "platform/dispatch/clock.hpp"
#include "platform/system/unique_fd.hpp"

namespace tovelo {

namespace {
using Local = asio::local::stream_protocol;

bool peerIsThisUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof credentials &&
           credentials.uid == getuid();
}

// How long a connected peer has to send its request: one that says nothing is let go.
constexpr auto requestTimeout = std::chrono::seconds(2);
// How long to wait before accepting again after accepting failed.
constexpr auto acceptRetry = std::chrono::seconds(1);

class AsioPresentListener final : public PresentListener,
                                  public std::enable_shared_from_this<AsioPresentListener> {
  public:
    AsioPresentListener(asio::io_context& context, std::filesystem::path path, std::function<void()> asked)
        : context_(context),
          acceptor_(context),
          retry_(context),
          path_(std::move(path)),
          asked_(std::move(asked)) {}
    ~AsioPresentListener() override {
        std::error_code ignored;
        retry_.cancel();
        acceptor_.close(ignored);
        std::filesystem::remove(path_, ignored);
    }

    bool open(std::string& problem) {
        std::error_code error;
        // A socket file left by a copy that ended without removing it; this process holds the lock.
        std::filesystem::remove(path_, error);
        acceptor_.open(Local(), error);
        if (!error) acceptor_.bind(Local::endpoint(path_.string()), error);
        // Before it listens nobody can connect, so it is never open to others even for a moment.
        if (!error && chmod(path_.c_str(), S_IRUSR | S_IWUSR) != 0) error = {errno, std::system_category()};
        if (!error) acceptor_.listen(4, error);
        if (error) {
            problem = error.message();
            return false;
        }
        return true;
    }

    void accept() {
        acceptor_.async_accept([weak = weak_from_this()](std::error_code error, Local::socket peer) {
            auto self = weak.lock();
            if (!self || error == asio::error::operation_aborted) return;
            if (!error) {
                if (peerIsThisUser(peer.native_handle())) self->serve(std::move(peer));
                self->accept();
                return;
            }
            // Out of descriptors, most likely: accepting again at once would fail at once, over and over.
            self->retry_.expires_after(acceptRetry);
            self->retry_.async_wait([weak](std::error_code waitError) {
                auto again = weak.lock();
                if (again && !waitError) again->accept();
            });
        });
    }

  private:
    struct Exchange {
        explicit Exchange(Local::socket s, asio::io_context& context)
            : socket(std::move(s)), timer(context) {}
        Local::socket socket;
        asio::steady_timer timer;
        std::array<char, presentRequest.size()> request{};
    };

    void serve(Local::socket peer) {
        auto exchange = std::make_shared<Exchange>(std::move(peer), context_);
        exchange->timer.expires_after(requestTimeout);
        exchange->timer.async_wait([exchange](std::error_code error) {
            if (error) return;
            std::error_code ignored;
            exchange->socket.close(ignored);
        });
        asio::async_read(
            exchange->socket, asio::buffer(exchange->request),
            [weak = weak_from_this(), exchange](std::error_code error, std::size_t) {
                exchange->timer.cancel();
                auto self = weak.lock();
                if (!self || error ||
                    std::string_view(exchange->request.data(), exchange->request.size()) != presentRequest)
                    return;
                self->asked_();
                asio::async_write(exchange->socket, asio::buffer(presentAnswer),
                                  [exchange](std::error_code, std::size_t) {});
            });
    }

    asio::io_context& context_;
    Local::acceptor acceptor_;
    asio::steady_timer retry_;
    std::filesystem::path path_;
    std::function<void()> asked_;
};

// Waits for fd to be ready for events until the deadline; false on timeout or error.
bool waitFor(int fd, short events, double deadline) {
    for (;;) {
        const int left = millisecondsUntil(deadline);
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, left);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
        if (ready == 0) return false;
    }
}
}  // namespace

std::filesystem::path PresentListener::pathBeside(const std::filesystem::path& lockPath) {
    return lockPath.parent_path() / fileName;
}

std::shared_ptr<PresentListener> PresentListener::listen(asio::io_context& context,
                                                         const std::filesystem::path& path,
                                                         std::function<void()> presentAsked,
                                                         std::string& problem) {
    if (path.string().size() >= sizeof(sockaddr_un{}.sun_path)) {
        problem = "the path " + path.string() + " is too long for a socket";
        return nullptr;
    }
    auto listener = std::make_shared<AsioPresentListener>(context, path, std::move(presentAsked));
    if (!listener->open(problem)) return nullptr;
    listener->accept();
    return listener;
}

bool askToPresent(const std::filesystem::path& path, double timeoutSeconds) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    if (name.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return false;
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    // Only a receiver of this user is told anything, or believed.
    if (!peerIsThisUser(fd.get())) return false;
    const double deadline = monotonicSeconds() + timeoutSeconds;
    if (send(fd.get(), presentRequest.data(), presentRequest.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(presentRequest.size()))
        return false;
    std::array<char, presentAnswer.size()> answer{};
    std::size_t got = 0;
    while (got < answer.size()) {
        if (!waitFor(fd.get(), POLLIN, deadline)) return false;
        const ssize_t n = recv(fd.get(), answer.data() + got, answer.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return std::string_view(answer.data(), answer.size()) == presentAnswer;
}

}  // namespace tovelo
