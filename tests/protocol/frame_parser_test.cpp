#include "protocol/frame_parser.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/hex.hpp"

namespace tovelo {
namespace {

using test::concat;
using test::hex;

Frame commit(uint8_t fill) {
    return Frame{Frame::ServerCommit{Bytes(32, fill)}};
}

Frame sealed(uint32_t seq, std::size_t size) {
    Frame::Encrypted e;
    e.seq = seq;
    e.ciphertext.assign(Bytes(size, static_cast<uint8_t>(seq)));
    return Frame{e};
}

TEST(FrameParser, KeepsHalfFrameUntilNextChunk) {
    const Bytes stream = concat({commit(1).framed(), commit(2).framed(), commit(3).framed()});
    const std::size_t cut = 2 * 34 + 17;  // two and a half frames
    FrameParser parser;
    EXPECT_EQ(parser.feed(ByteView(stream).first(cut)), (std::vector<Frame>{commit(1), commit(2)}));
    EXPECT_EQ(parser.buffered(), 17u);
    EXPECT_EQ(parser.feed(ByteView(stream).subspan(cut)), (std::vector<Frame>{commit(3)}));
    EXPECT_EQ(parser.buffered(), 0u);
}

TEST(FrameParser, KeepsALoneLengthByte) {
    FrameParser parser;
    const Bytes frame = commit(9).framed();
    EXPECT_TRUE(parser.feed(ByteView(frame).first(1)).empty());
    EXPECT_EQ(parser.buffered(), 1u);
    EXPECT_EQ(parser.feed(ByteView(frame).subspan(1)), (std::vector<Frame>{commit(9)}));
}

TEST(FrameParser, SkipsEmptyAndUndecodableBodiesAndStaysAligned) {
    FrameParser parser;
    const Bytes stream =
        concat({hex("00"),                 // empty body
                hex("02 1A 11"),           // unassigned tag
                hex("05 11 00 00 00 00"),  // commit of the wrong size: its 5 bytes are skipped
                commit(4).framed(), hex("00")});
    EXPECT_EQ(parser.feed(stream), (std::vector<Frame>{commit(4)}));
    EXPECT_EQ(parser.buffered(), 0u);
}

// However a stream is cut into chunks, the same frames come out, and only an unfinished frame is ever
// kept between chunks.
TEST(FrameParser, AnyChunkingYieldsTheSameFrames) {
    std::vector<Frame> sent;
    Bytes stream;
    for (uint32_t i = 0; i < 60; ++i) {
        sent.push_back(i % 3 == 0 ? commit(static_cast<uint8_t>(i)) : sealed(i, 16 + (i * 37) % 235));
        appendBytes(stream, sent.back().framed());
        appendBytes(stream, hex("03 1B 00 00"));  // junk between frames
    }
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        FrameParser parser;
        std::vector<Frame> received;
        std::size_t at = 0;
        while (at < stream.size()) {
            const std::size_t n = std::min<std::size_t>(stream.size() - at, random() % 300);
            parser.feed(ByteView(stream).subspan(at, n),
                        [&](Frame&& f) { received.push_back(std::move(f)); });
            ASSERT_LE(parser.buffered(), Frame::maxBodySize);
            at += n;
        }
        EXPECT_EQ(received, sent);
        EXPECT_EQ(parser.buffered(), 0u);
    }
}

}  // namespace
}  // namespace tovelo
