#include "platform/text/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace tovelo::base64 {

namespace {

bool inAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// EVP_DecodeBlock takes an int length; nothing this system decodes comes near this.
constexpr std::size_t maxDecodedText = std::size_t{1} << 30;

}  // namespace

std::string encode(std::span<const uint8_t> bytes) {
    // EVP_EncodeBlock takes an int length; whole groups of three bytes let pieces be encoded apart.
    constexpr std::size_t piece = 3 * 1024 * 1024;
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3));
    std::vector<unsigned char> buffer(4 * ((std::min(bytes.size(), piece) + 2) / 3) + 1);  // + NUL
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), piece);
        const int written = EVP_EncodeBlock(buffer.data(), bytes.data(), static_cast<int>(n));
        out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(written));
        bytes = bytes.subspan(n);
    }
    return out;
}

std::optional<std::vector<uint8_t>> decode(std::string_view text) {
    if (text.size() % 4 != 0 || text.size() > maxDecodedText) return std::nullopt;
    if (text.empty()) return std::vector<uint8_t>{};

    std::size_t padding = 0;
    if (text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') {
        if (padding == 0) return std::nullopt;  // "=" followed by a letter
        ++padding;
    }
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (!inAlphabet(text[i])) return std::nullopt;
    }

    // EVP_DecodeBlock itself skips leading and trailing whitespace and counts padding as zero bytes,
    // which is why the checks above come first.
    std::vector<uint8_t> out(3 * (text.size() / 4));
    const int decoded = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (decoded < 0 || static_cast<std::size_t>(decoded) != out.size()) return std::nullopt;
    out.resize(out.size() - padding);
    return out;
}

}  // namespace tovelo::base64
