// Feeding a stream in any chunking yields the same frames as feeding it whole, and the parser never
// holds more than its bound between calls.
#include <cstdlib>
#include <vector>

#include "protocol/frame_parser.hpp"

using tovelo::ByteView;
using tovelo::Frame;
using tovelo::FrameParser;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

constexpr std::size_t controlSize = 8;  // leading bytes that choose the chunk sizes

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < controlSize) return 0;
    const ByteView control(data, controlSize);
    const ByteView stream(data + controlSize, size - controlSize);

    FrameParser whole;
    const std::vector<Frame> expected = whole.feed(stream);
    check(whole.buffered() <= FrameParser::maxBuffered && whole.buffered() <= Frame::maxBodySize);

    FrameParser chunked;
    std::vector<Frame> received;
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
        // Sizes from 0 to 511 so that chunks both split frames and span many of them.
        const std::size_t wanted = (std::size_t{control[i % controlSize]} << 1) | (i & 1);
        const std::size_t n = std::min(wanted, stream.size() - at);
        chunked.feed(stream.subspan(at, n), [&](Frame&& frame) { received.push_back(std::move(frame)); });
        check(chunked.buffered() <= FrameParser::maxBuffered && chunked.buffered() <= Frame::maxBodySize);
        at += n;
    }
    check(received == expected);
    check(chunked.buffered() == whole.buffered());
    return 0;
}
