// A phone for benchmarks against a receiver in the same process: PhoneHandshake reads what the receiver
// writes, and its answers wait in a queue until the write that caused them has returned, so the receiver
// is never entered again from inside its own write.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "protocol/frame_parser.hpp"
#include "protocol/phone_handshake.hpp"

namespace tovelo::bench {

class BenchPhone {
  public:
    BenchPhone(const Uuid& clientID, std::string name, PhoneHandshake::Proof proof)
        : handshake_(made(PhoneHandshake::make(clientID, std::move(name), std::move(proof)))) {}

    // What the receiver writes to the phone. A handshake that fails ends the benchmark.
    void hear(ByteView bytes) {
        parser_.feed(bytes, [&](Frame&& frame) {
            auto step = handshake_.receive(frame);
            if (step.outcome == PhoneHandshake::Outcome::failed ||
                step.outcome == PhoneHandshake::Outcome::denied)
                std::abort();
            if (step.send) outbox_.push_back(std::move(*step.send));
            if (step.message)
                if (const auto* info = std::get_if<MouseMessage::DatagramInfo>(&step.message->value))
                    datagramToken = info->token;
        });
    }

    // Writes the hello, then every answer the receiver's frames called for until none is left.
    void run(const std::function<void(ByteView)>& write) {
        write(handshake_.hello().framed());
        while (!outbox_.empty()) {
            const Bytes next = outbox_.front().framed();
            outbox_.pop_front();
            write(next);
        }
    }

    bool approved() const { return handshake_.phase() == PhoneHandshake::Phase::approved; }
    const std::shared_ptr<SecureChannel>& channel() const { return handshake_.channel(); }

    std::optional<uint32_t> datagramToken;

  private:
    static PhoneHandshake made(std::optional<PhoneHandshake> handshake) {
        if (!handshake) std::abort();
        return std::move(*handshake);
    }

    PhoneHandshake handshake_;
    FrameParser parser_;
    std::deque<Frame> outbox_;
};

}  // namespace tovelo::bench
