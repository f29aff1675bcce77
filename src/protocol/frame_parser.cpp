#include "protocol/frame_parser.hpp"

namespace tovelo {

std::vector<Frame> FrameParser::feed(ByteView chunk) {
    std::vector<Frame> frames;
    feed(chunk, [&frames](Frame&& frame) { frames.push_back(std::move(frame)); });
    return frames;
}

}  // namespace tovelo
