// The question the front end puts to the user when a phone asks to be let in: the phone's name and the
// six-digit code both sides show. Several questions may be open at once, each answered on its own.
#pragma once

#include <functional>
#include <string>

#include "base/uuid.hpp"

namespace tovelo {

// What the question is about, as state: the front ends word it.
struct ApprovalRequest {
    // The connection asking: the question stands while that session waits for the answer (shows as
    // pending in the session list) and is void once it does not.
    Uuid sessionID{};
    std::string phoneName{};    // as the phone sent it, before anything was proven
    std::string code{};         // "123 456"
    bool pairedBefore = false;  // the store knows the phone, but it did not prove its pairing key
};

class ApprovalDialog {
  public:
    virtual ~ApprovalDialog() = default;
    // Called on the main queue. The front end calls answer(allowed) once, on the main queue, when the user
    // decides; there is no time limit, and a question nobody answers is simply never answered.
    virtual void ask(const ApprovalRequest& request, std::function<void(bool allowed)> answer) = 0;
};

}  // namespace tovelo
