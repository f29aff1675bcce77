#include "base/uuid.hpp"

namespace tovelo {

namespace {

constexpr std::array<std::size_t, 5> groupLengths{8, 4, 4, 4, 12};  // hex digits per group

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Uuid> Uuid::fromBytes(ByteView bytes) {
    if (bytes.size() != 16) return std::nullopt;
    std::array<uint8_t, 16> raw{};
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    return Uuid(raw);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<uint8_t, 16> raw{};
    std::size_t pos = 0;
    std::size_t out = 0;
    for (std::size_t g = 0; g < groupLengths.size(); ++g) {
        if (g > 0) {
            if (text[pos] != '-') return std::nullopt;
            ++pos;
        }
        for (std::size_t i = 0; i < groupLengths[g]; i += 2) {
            int hi = hexValue(text[pos]);
            int lo = hexValue(text[pos + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            raw[out++] = static_cast<uint8_t>(hi * 16 + lo);
            pos += 2;
        }
    }
    return Uuid(raw);
}

Uuid Uuid::fromRandomBytes(std::array<uint8_t, 16> bytes) {
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::string Uuid::text() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes_[i] >> 4]);
        out.push_back(digits[bytes_[i] & 0x0F]);
    }
    return out;
}

}  // namespace tovelo
