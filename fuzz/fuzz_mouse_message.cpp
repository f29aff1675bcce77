// A decoded message re-encodes to bytes that decode to the same message; text splitting keeps its bounds.
#include <array>
#include <cstdlib>

#include "platform/text/text_segmentation.hpp"
#include "protocol/mouse_message.hpp"
#include "protocol/tovelo_service.hpp"

using tovelo::ByteView;
using tovelo::MouseMessage;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Text and welcome strings come back from decoding possibly longer than the wire allows (every broken
// byte becomes a three-byte U+FFFD); encoding then cuts them, so only then may a second decode differ.
bool fitsTheWire(const MouseMessage& m) {
    if (auto* text = std::get_if<MouseMessage::Text>(&m.value))
        return text->text.size() <= MouseMessage::maxTextBytes;
    if (auto* welcome = std::get_if<MouseMessage::Welcome>(&m.value)) {
        return welcome->computerName.size() <= tovelo::ToveloService::maxNameBytes;
    }
    return true;
}

void checkTextChunks(std::string_view text) {
    std::string joined;
    for (const std::string& chunk : MouseMessage::textChunks(text)) {
        check(!chunk.empty() && chunk.size() <= MouseMessage::maxTextBytes);
        joined += chunk;
    }
    std::string all, kept;
    for (const std::string& cluster : tovelo::text::graphemeClusters(text)) {
        check(!cluster.empty());
        all += cluster;
        if (cluster.size() <= MouseMessage::maxTextBytes) kept += cluster;
    }
    check(all == text);  // clusters cover the text, ill-formed bytes included
    check(joined == kept);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);
    if (auto message = MouseMessage::decode(input)) {
        const tovelo::Bytes encoded = message->encode();
        check(encoded.size() <= MouseMessage::maxEncodedSize);
        std::array<uint8_t, MouseMessage::maxEncodedSize> buffer{};
        check(tovelo::equalBytes(ByteView(buffer).first(message->encodeInto(buffer)), encoded));

        auto again = MouseMessage::decode(encoded);
        check(again.has_value());
        check(again->encode() == encoded);
        if (fitsTheWire(*message)) check(*again == *message);
    }
    if (size <= 4096) checkTextChunks(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
