// UUIDs as the protocol carries them: 16 raw bytes in RFC 4122 order on the wire, 36 upper-case
// hexadecimal characters with hyphens as text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace tovelo {

class Uuid {
public:
    Uuid() = default;  // the nil UUID
    explicit Uuid(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

    // Exactly 16 bytes, else nothing.
    static std::optional<Uuid> fromBytes(ByteView bytes);
    // 8-4-4-4-12 hexadecimal digits with hyphens, either letter case, else nothing.
    static std::optional<Uuid> parse(std::string_view text);
    // A version-4 UUID made from 16 random bytes (the caller supplies them from its random source).
    static Uuid fromRandomBytes(std::array<uint8_t, 16> bytes);

    const std::array<uint8_t, 16>& bytes() const { return bytes_; }
    ByteView view() const { return {bytes_.data(), bytes_.size()}; }
    std::string text() const;  // upper case

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<uint8_t, 16> bytes_{};
};

}  // namespace tovelo

template <>
struct std::hash<tovelo::Uuid> {
    std::size_t operator()(const tovelo::Uuid& u) const noexcept {
        std::size_t h = 0;
        for (uint8_t b : u.bytes()) h = h * 131 + b;
        return h;
    }
};
