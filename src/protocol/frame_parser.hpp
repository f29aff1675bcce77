// Reassembles the stream of length-prefixed frames from arbitrarily cut chunks of bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "protocol/frame.hpp"

namespace tovelo {

// Each frame on a stream is one length byte L followed by an L-byte body. A body that does not
// decode is skipped whole, so the stream stays aligned on the next length byte.
//
// Whole frames are decoded straight from the chunk; only an unfinished frame (at most 255 bytes:
// its length byte and part of its body) is kept between calls, in a fixed inline buffer.
class FrameParser {
  public:
    // Upper bound on what is ever kept between calls (the parser in fact never keeps more than 255).
    static constexpr std::size_t maxBuffered = 4096;

    // Calls onFrame(Frame&&) for every frame the chunk completes, in arrival order. Allocates
    // nothing of its own; decoding an encrypted frame allocates nothing either.
    template <class OnFrame>
    void feed(ByteView chunk, OnFrame&& onFrame);

    // Convenience form returning the completed frames.
    std::vector<Frame> feed(ByteView chunk);

    std::size_t buffered() const { return pendingSize_; }

  private:
    static constexpr std::size_t pendingCapacity = 1 + Frame::maxBodySize;

    template <class OnFrame>
    static void deliver(ByteView body, OnFrame& onFrame) {
        if (auto frame = Frame::decode(body)) onFrame(std::move(*frame));
    }

    std::array<uint8_t, pendingCapacity> pending_{};
    std::size_t pendingSize_ = 0;
};

template <class OnFrame>
void FrameParser::feed(ByteView chunk, OnFrame&& onFrame) {
    // First finish the frame left over from earlier chunks.
    if (pendingSize_ > 0) {
        const std::size_t wanted = 1 + std::size_t{pending_[0]};
        const std::size_t take = std::min(wanted - pendingSize_, chunk.size());
        std::copy_n(chunk.begin(), take, pending_.begin() + static_cast<std::ptrdiff_t>(pendingSize_));
        pendingSize_ += take;
        chunk = chunk.subspan(take);
        if (pendingSize_ < wanted) return;
        pendingSize_ = 0;
        deliver(ByteView(pending_.data() + 1, wanted - 1), onFrame);
    }
    // Then every whole frame of the chunk, in place.
    while (!chunk.empty()) {
        const std::size_t wanted = 1 + std::size_t{chunk[0]};
        if (chunk.size() < wanted) {
            std::copy(chunk.begin(), chunk.end(), pending_.begin());
            pendingSize_ = chunk.size();
            return;
        }
        deliver(chunk.subspan(1, wanted - 1), onFrame);
        chunk = chunk.subspan(wanted);
    }
}

}  // namespace tovelo
