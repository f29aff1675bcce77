#include "protocol/mouse_message.hpp"

#include <algorithm>
#include <array>

#include "base/utf8.hpp"
#include "platform/text/text_segmentation.hpp"
#include "protocol/tovelo_service.hpp"

namespace tovelo {

namespace {

// Tags below 0x80 travel from the phone, 0x80 and above from the receiver.
enum Tag : uint8_t {
    tagMove = 0x02,
    tagButton = 0x03,
    tagClick = 0x04,
    tagScroll = 0x05,
    tagPing = 0x06,
    tagMotion = 0x08,
    tagScrollMotion = 0x09,
    tagPreciseMotion = 0x0A,
    tagText = 0x0B,
    tagKey = 0x0C,
    tagMedia = 0x0D,
    tagWelcome = 0x81,
    tagStatus = 0x82,
    tagDatagramInfo = 0x83,
    tagPong = 0x84,
    tagMotionAck = 0x85,
};

// Writes little-endian fields into a buffer the caller has sized.
class Writer {
  public:
    explicit Writer(std::span<uint8_t> out) : out_(out) {}
    void u8(uint8_t v) { out_[size_++] = v; }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void text(std::string_view s) {
        std::copy(s.begin(), s.end(), out_.begin() + static_cast<std::ptrdiff_t>(size_));
        size_ += s.size();
    }
    std::size_t size() const { return size_; }

  private:
    std::span<uint8_t> out_;
    std::size_t size_ = 0;
};

uint16_t readU16(ByteView p, std::size_t at) {
    return static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
}
int16_t readI16(ByteView p, std::size_t at) {
    return static_cast<int16_t>(readU16(p, at));
}
uint32_t readU32(ByteView p, std::size_t at) {
    return static_cast<uint32_t>(readU16(p, at)) | (static_cast<uint32_t>(readU16(p, at + 2)) << 16);
}

struct Encoder {
    Writer& w;
    void operator()(const MouseMessage::Move& m) {
        w.u8(tagMove);
        w.i16(m.dx);
        w.i16(m.dy);
    }
    void operator()(const MouseMessage::Button& m) {
        w.u8(tagButton);
        w.u8(rawValue(m.button));
        w.u8(m.isDown ? 1 : 0);
    }
    void operator()(const MouseMessage::Click& m) {
        w.u8(tagClick);
        w.u8(rawValue(m.button));
        w.u8(m.count);
    }
    void operator()(const MouseMessage::Scroll& m) {
        w.u8(tagScroll);
        w.i16(m.dx);
        w.i16(m.dy);
    }
    void operator()(const MouseMessage::Ping& m) {
        w.u8(tagPing);
        w.u32(m.stamp);
    }
    void operator()(const MouseMessage::Motion& m) {
        w.u8(tagMotion);
        w.i16(m.cumX);
        w.i16(m.cumY);
        w.u32(m.touchMs);
        w.u32(m.sendMs);
    }
    void operator()(const MouseMessage::ScrollMotion& m) {
        w.u8(tagScrollMotion);
        w.i16(m.cumX);
        w.i16(m.cumY);
    }
    void operator()(const MouseMessage::PreciseMotion& m) {
        w.u8(tagPreciseMotion);
        w.i16(m.cumX);
        w.i16(m.cumY);
        w.u32(m.touchMs);
        w.u32(m.sendMs);
    }
    void operator()(const MouseMessage::Text& m) {
        w.u8(tagText);
        w.text(utf8::prefixAtBoundary(m.text, MouseMessage::maxTextBytes));
    }
    void operator()(const MouseMessage::Key& m) {
        w.u8(tagKey);
        w.u8(rawValue(m.key));
        w.u8(m.modifiers.rawValue);
    }
    void operator()(const MouseMessage::Media& m) {
        w.u8(tagMedia);
        w.u8(rawValue(m.key));
    }
    void operator()(const MouseMessage::Welcome& m) {
        w.u8(tagWelcome);
        w.text(utf8::prefixAtBoundary(m.computerName, ToveloService::maxNameBytes));
    }
    void operator()(const MouseMessage::Pong& m) {
        w.u8(tagPong);
        w.u32(m.stamp);
    }
    void operator()(const MouseMessage::Status& m) {
        w.u8(tagStatus);
        w.u8(static_cast<uint8_t>((m.inputAllowed ? 0x01 : 0) | (m.preciseMotion ? 0x02 : 0) |
                                  (m.keyboard ? 0x04 : 0)));
    }
    void operator()(const MouseMessage::DatagramInfo& m) {
        w.u8(tagDatagramInfo);
        w.u32(m.token);
        w.u16(m.port);
    }
    void operator()(const MouseMessage::MotionAck& m) {
        w.u8(tagMotionAck);
        w.u32(m.seq);
    }
};

std::optional<MouseMessage> message(MouseMessage::Value value) {
    return MouseMessage{std::move(value)};
}

}  // namespace

std::size_t MouseMessage::encodeInto(std::span<uint8_t> out) const {
    Writer writer(out);
    std::visit(Encoder{writer}, value);
    return writer.size();
}

Bytes MouseMessage::encode() const {
    std::array<uint8_t, maxEncodedSize> buffer{};
    const std::size_t size = encodeInto(buffer);
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
}

std::optional<MouseMessage> MouseMessage::decode(ByteView bytes) {
    if (bytes.empty()) return std::nullopt;
    const ByteView p = bytes.subspan(1);
    const std::size_t n = p.size();
    switch (bytes[0]) {
        case tagMove:
            if (n != 4) return std::nullopt;
            return message(Move{readI16(p, 0), readI16(p, 2)});
        case tagButton: {
            if (n != 2) return std::nullopt;
            auto button = mouseButtonFromRaw(p[0]);
            if (!button) return std::nullopt;
            return message(Button{*button, p[1] != 0});
        }
        case tagClick: {
            if (n != 2) return std::nullopt;
            auto button = mouseButtonFromRaw(p[0]);
            if (!button) return std::nullopt;
            return message(Click{*button, std::max<uint8_t>(p[1], 1)});
        }
        case tagScroll:
            if (n != 4) return std::nullopt;
            return message(Scroll{readI16(p, 0), readI16(p, 2)});
        case tagPing:
            if (n != 4) return std::nullopt;
            return message(Ping{readU32(p, 0)});
        case tagMotion:
            // The short form predates the timestamps.
            if (n == 4) return message(Motion{readI16(p, 0), readI16(p, 2), 0, 0});
            if (n != 12) return std::nullopt;
            return message(Motion{readI16(p, 0), readI16(p, 2), readU32(p, 4), readU32(p, 8)});
        case tagScrollMotion:
            if (n != 4) return std::nullopt;
            return message(ScrollMotion{readI16(p, 0), readI16(p, 2)});
        case tagPreciseMotion:
            if (n != 12) return std::nullopt;
            return message(PreciseMotion{readI16(p, 0), readI16(p, 2), readU32(p, 4), readU32(p, 8)});
        case tagText:
            if (n == 0 || n > maxTextBytes) return std::nullopt;
            return message(Text{utf8::decodeLossy(p)});
        case tagKey: {
            if (n != 2) return std::nullopt;
            auto key = keyboardKeyFromRaw(p[0]);
            if (!key) return std::nullopt;
            return message(Key{*key, KeyModifiers(static_cast<uint8_t>(p[1] & 0x0F))});
        }
        case tagMedia: {
            if (n != 1) return std::nullopt;
            auto key = mediaKeyFromRaw(p[0]);
            if (!key) return std::nullopt;
            return message(Media{*key});
        }
        case tagWelcome:
            return message(Welcome{utf8::decodeLossy(p)});
        case tagStatus:
            if (n != 1) return std::nullopt;
            return message(Status{(p[0] & 0x01) != 0, (p[0] & 0x02) != 0, (p[0] & 0x04) != 0});
        case tagDatagramInfo:
            if (n != 6) return std::nullopt;
            return message(DatagramInfo{readU32(p, 0), readU16(p, 4)});
        case tagPong:
            if (n != 4) return std::nullopt;
            return message(Pong{readU32(p, 0)});
        case tagMotionAck:
            if (n != 4) return std::nullopt;
            return message(MotionAck{readU32(p, 0)});
        default:
            return std::nullopt;
    }
}

std::vector<std::string> MouseMessage::textChunks(std::string_view text) {
    std::vector<std::string> chunks;
    std::string current;
    for (const std::string& character : text::graphemeClusters(text)) {
        if (character.size() > maxTextBytes) continue;
        if (current.size() + character.size() > maxTextBytes) {
            chunks.push_back(std::move(current));
            current.clear();
        }
        current += character;
    }
    if (!current.empty()) chunks.push_back(std::move(current));
    return chunks;
}

}  // namespace tovelo
