#include "protocol/datagram_envelope.hpp"

namespace tovelo {

Bytes DatagramEnvelope::encode(uint32_t token, const Frame::Encrypted& sealed) {
    Bytes out{static_cast<uint8_t>(token), static_cast<uint8_t>(token >> 8), static_cast<uint8_t>(token >> 16),
              static_cast<uint8_t>(token >> 24)};
    appendBytes(out, Frame{sealed}.framed());
    return out;
}

std::optional<DatagramEnvelope> DatagramEnvelope::decode(ByteView datagram) {
    if (datagram.size() < minimumSize) return std::nullopt;
    const std::size_t length = datagram[tokenSize];
    if (datagram.size() < tokenSize + 1 + length) return std::nullopt;
    return DatagramEnvelope{uint32_t{datagram[0]} | uint32_t{datagram[1]} << 8 | uint32_t{datagram[2]} << 16 |
                                uint32_t{datagram[3]} << 24,
                            datagram.subspan(tokenSize + 1, length)};
}

}  // namespace tovelo
