#include "input/x11/x11_xsettings.hpp"

#include <cstddef>

namespace tovelo {
namespace {

enum : uint8_t { settingInteger = 0, settingString = 1, settingColor = 2 };

// Bounds-checked reads in the blob's own byte order.
class Reader {
  public:
    Reader(std::span<const uint8_t> data, bool bigEndian) : data_(data), bigEndian_(bigEndian) {}

    bool skip(std::size_t n) {
        if (n > data_.size() - pos_) return false;
        pos_ += n;
        return true;
    }
    std::optional<uint32_t> read(std::size_t width) {
        if (width > data_.size() - pos_) return std::nullopt;
        uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const uint32_t byte = data_[pos_ + (bigEndian_ ? i : width - 1 - i)];
            value = (value << 8) | byte;
        }
        pos_ += width;
        return value;
    }
    std::optional<std::string_view> text(std::size_t length) {
        if (length > data_.size() - pos_) return std::nullopt;
        std::string_view s(reinterpret_cast<const char*>(data_.data() + pos_), length);
        pos_ += length;
        return s;
    }

  private:
    std::span<const uint8_t> data_;
    bool bigEndian_;
    std::size_t pos_ = 0;
};

constexpr std::size_t padding(std::size_t n) {
    return (4 - n % 4) % 4;
}

}  // namespace

std::optional<int32_t> xsettingsInteger(std::span<const uint8_t> blob, std::string_view name) {
    if (blob.empty()) return std::nullopt;
    Reader in(blob, blob[0] == 1);                        // byte-order byte: 0 LSBFirst, 1 MSBFirst
    if (!in.skip(4) || !in.read(4)) return std::nullopt;  // byte order and padding, serial
    const auto count = in.read(4);
    if (!count) return std::nullopt;
    for (uint32_t i = 0; i < *count; ++i) {
        const auto type = in.read(1);
        if (!type || !in.skip(1)) return std::nullopt;
        const auto nameLength = in.read(2);
        if (!nameLength) return std::nullopt;
        const auto settingName = in.text(*nameLength);
        if (!settingName || !in.skip(padding(*nameLength)) || !in.read(4)) return std::nullopt;
        switch (*type) {
            case settingInteger: {
                const auto value = in.read(4);
                if (!value) return std::nullopt;
                if (*settingName == name) return static_cast<int32_t>(*value);
                break;
            }
            case settingString: {
                const auto length = in.read(4);
                if (!length || !in.skip(*length) || !in.skip(padding(*length))) return std::nullopt;
                break;
            }
            case settingColor:
                if (!in.skip(8)) return std::nullopt;
                break;
            default:
                return std::nullopt;  // an unknown type has an unknown size
        }
    }
    return std::nullopt;
}

}  // namespace tovelo
