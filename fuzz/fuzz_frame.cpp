// A decoded frame re-encodes within the frame size and decodes to itself.
#include <cstdlib>

#include "protocol/frame.hpp"

using tovelo::ByteView;
using tovelo::Frame;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto frame = Frame::decode(ByteView(data, size));
    if (!frame) return 0;
    const tovelo::Bytes body = frame->encode();
    check(!body.empty() && body.size() <= Frame::maxBodySize);
    const tovelo::Bytes framed = frame->framed();
    check(framed.size() == body.size() + 1 && framed[0] == body.size());
    check(tovelo::equalBytes(ByteView(framed).subspan(1), body));

    auto again = Frame::decode(body);
    check(again.has_value() && *again == *frame);
    // A hello keeps its name bytes, so the transcript built from it matches what was sent.
    if (auto* hello = std::get_if<Frame::ClientHello>(&frame->value); hello && size <= 83 + 100) {
        check(body.size() == size && tovelo::equalBytes(body, ByteView(data, size)));
    }
    return 0;
}
