// The pointer-motion path must not touch the heap: stream reassembly of encrypted frames, and
// decoding and encoding motion messages. Counts every allocation of this test binary.
#include <gtest/gtest.h>

#include <array>

#include "protocol/frame_parser.hpp"
#include "protocol/mouse_message.hpp"
#include "support/heap_counter.hpp"

namespace tovelo {
namespace {

TEST(HotPath, ParsingEncryptedFramesDoesNotAllocate) {
    Bytes stream;
    for (uint32_t seq = 0; seq < 20; ++seq) {
        Frame::Encrypted e;
        e.seq = seq;
        e.ciphertext.assign(Bytes(13 + 16, 0xAB));
        appendBytes(stream, Frame{e}.framed());
    }
    FrameParser parser;
    uint32_t lastSeq = 0;
    int count = 0;
    const long before = heapAllocations.load();
    // Odd chunk sizes so that frames straddle chunks.
    for (std::size_t at = 0; at < stream.size(); at += 7) {
        parser.feed(ByteView(stream).subspan(at, std::min<std::size_t>(7, stream.size() - at)),
                    [&](Frame&& f) {
                        lastSeq = std::get<Frame::Encrypted>(f.value).seq;
                        ++count;
                    });
    }
    EXPECT_EQ(heapAllocations.load() - before, 0);
    EXPECT_EQ(count, 20);
    EXPECT_EQ(lastSeq, 19u);
}

TEST(HotPath, MotionMessagesEncodeAndDecodeWithoutAllocating) {
    const MouseMessage motion{MouseMessage::Motion{-5, 7, 1000, 1004}};
    std::array<uint8_t, MouseMessage::maxEncodedSize> buffer{};
    const long before = heapAllocations.load();
    const std::size_t size = motion.encodeInto(buffer);
    const auto decoded = MouseMessage::decode(ByteView(buffer).first(size));
    const long after = heapAllocations.load();
    EXPECT_EQ(after - before, 0);
    EXPECT_EQ(decoded, motion);
}

}  // namespace
}  // namespace tovelo
