// The way back to a running receiver: a second start of the same user asks it, over a UNIX socket beside the
// one-receiver lock, to show its panel. The request is one fixed message and the answer another; nothing
// else a peer sends is read, and only peers of this user are heard.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace asio {
class io_context;
}

namespace tovelo {

class PresentListener {
  public:
    static constexpr const char* fileName = "tovelo-receiver.socket";
    // Beside the lock ($XDG_RUNTIME_DIR, or the settings folder).
    static std::filesystem::path pathBeside(const std::filesystem::path& lockPath);

    // Listens at path, replacing whatever file is there: only the lock's holder listens, so a socket file
    // found there was left by a copy that is gone. presentAsked runs on the context's thread once per
    // request. Nothing (and the reason) when it cannot listen.
    static std::shared_ptr<PresentListener> listen(asio::io_context& context,
                                                   const std::filesystem::path& path,
                                                   std::function<void()> presentAsked, std::string& problem);

    // On the context's thread: stops listening and removes the socket file.
    virtual ~PresentListener() = default;
};

// The second start's side: asks the receiver listening at path to show its panel and waits up to
// timeoutSeconds for it to say it does. False when nothing of this user answered so.
bool askToPresent(const std::filesystem::path& path, double timeoutSeconds);

// The two messages, exactly as sent.
inline constexpr std::string_view presentRequest = "present\n";
inline constexpr std::string_view presentAnswer = "shown\n";

}  // namespace tovelo
