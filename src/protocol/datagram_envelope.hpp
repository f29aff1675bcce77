// The envelope of a motion datagram: the token the receiver announced in `datagramInfo` (4 bytes,
// little-endian), then one sealed frame with its length byte. Bytes after that frame are ignored, so a
// later envelope may grow at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.hpp"
#include "protocol/frame.hpp"

namespace tovelo {

struct DatagramEnvelope {
    static constexpr std::size_t tokenSize = 4;
    // The token, a length byte and at least one byte of frame.
    static constexpr std::size_t minimumSize = tokenSize + 2;

    uint32_t token = 0;
    // The frame's body (its tag onward), a view into the datagram it was decoded from: the motion path
    // opens it in place.
    ByteView frame;

    static Bytes encode(uint32_t token, const Frame::Encrypted& sealed);
    // Nothing when the datagram is shorter than its header or than the frame its length byte announces.
    static std::optional<DatagramEnvelope> decode(ByteView datagram);
};

}  // namespace tovelo
