// A decoded envelope lies inside the datagram, and one made from its token and sealed frame decodes back.
#include <cstdlib>

#include "protocol/datagram_envelope.hpp"

using tovelo::ByteView;
using tovelo::DatagramEnvelope;
using tovelo::Frame;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView datagram(data, size);
    const auto envelope = DatagramEnvelope::decode(datagram);
    if (!envelope) return 0;
    check(envelope->frame.data() == data + DatagramEnvelope::tokenSize + 1);
    check(DatagramEnvelope::tokenSize + 1 + envelope->frame.size() <= size);

    const auto frame = Frame::decode(envelope->frame);
    if (!frame) return 0;
    const auto* sealed = std::get_if<Frame::Encrypted>(&frame->value);
    if (!sealed) return 0;
    const tovelo::Bytes again = DatagramEnvelope::encode(envelope->token, *sealed);
    const auto decoded = DatagramEnvelope::decode(again);
    check(decoded && decoded->token == envelope->token && again.size() == DatagramEnvelope::tokenSize + 1 + decoded->frame.size());
    check(Frame::decode(decoded->frame) == frame);
    return 0;
}
