// The pointer-motion path must not touch the heap: stream reassembly of encrypted frames, and
// decoding and encoding motion messages. Counts every allocation of this test binary.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

#include "protocol/frame_parser.hpp"
#include "protocol/mouse_message.hpp"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// The replacements pair malloc with free; GCC cannot see that both halves are replaced together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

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
    const long before = allocations.load();
    // Odd chunk sizes so that frames straddle chunks.
    for (std::size_t at = 0; at < stream.size(); at += 7) {
        parser.feed(ByteView(stream).subspan(at, std::min<std::size_t>(7, stream.size() - at)),
                    [&](Frame&& f) {
                        lastSeq = std::get<Frame::Encrypted>(f.value).seq;
                        ++count;
                    });
    }
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_EQ(count, 20);
    EXPECT_EQ(lastSeq, 19u);
}

TEST(HotPath, MotionMessagesEncodeAndDecodeWithoutAllocating) {
    const MouseMessage motion{MouseMessage::Motion{-5, 7, 1000, 1004}};
    std::array<uint8_t, MouseMessage::maxEncodedSize> buffer{};
    const long before = allocations.load();
    const std::size_t size = motion.encodeInto(buffer);
    const auto decoded = MouseMessage::decode(ByteView(buffer).first(size));
    const long after = allocations.load();
    EXPECT_EQ(after - before, 0);
    EXPECT_EQ(decoded, motion);
}

}  // namespace
}  // namespace tovelo
