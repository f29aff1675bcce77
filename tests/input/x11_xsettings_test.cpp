#include "input/x11/x11_xsettings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovelo {
namespace {

// Builds an XSETTINGS blob in either byte order.
class Blob {
  public:
    explicit Blob(bool bigEndian) : big_(bigEndian) {
        bytes.push_back(bigEndian ? 1 : 0);
        bytes.insert(bytes.end(), 3, 0);
        card(4, 7);  // serial
        card(4, 0);  // count, patched by each setting
    }
    Blob& integer(const std::string& name, int32_t value) {
        header(0, name);
        card(4, static_cast<uint32_t>(value));
        return *this;
    }
    Blob& text(const std::string& name, const std::string& value) {
        header(1, name);
        card(4, static_cast<uint32_t>(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
        pad(value.size());
        return *this;
    }
    Blob& color(const std::string& name) {
        header(2, name);
        bytes.insert(bytes.end(), 8, 0xAB);
        return *this;
    }
    std::vector<uint8_t> bytes;

  private:
    void card(int width, uint32_t v) {
        for (int i = 0; i < width; ++i) {
            const int shift = 8 * (big_ ? width - 1 - i : i);
            bytes.push_back(static_cast<uint8_t>(v >> shift));
        }
    }
    void pad(std::size_t n) { bytes.insert(bytes.end(), (4 - n % 4) % 4, 0); }
    void header(uint8_t type, const std::string& name) {
        ++count_;
        for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(count_ >> (8 * (big_ ? 3 - i : i)));
        bytes.push_back(type);
        bytes.push_back(0);
        card(2, static_cast<uint32_t>(name.size()));
        bytes.insert(bytes.end(), name.begin(), name.end());
        pad(name.size());
        card(4, 3);  // last-change serial
    }
    bool big_;
    uint32_t count_ = 0;
};

TEST(XSettings, FindsAnIntegerPastOtherKindsInBothByteOrders) {
    for (bool big : {false, true}) {
        Blob blob(big);
        blob.text("Net/ThemeName", "Adwaita-dark")
            .color("Gtk/Color")
            .integer("Net/DoubleClick", 1)
            .integer("Net/DoubleClickTime", 250);
        EXPECT_EQ(xsettingsInteger(blob.bytes, "Net/DoubleClickTime"), 250) << big;
        EXPECT_EQ(xsettingsInteger(blob.bytes, "Net/DoubleClick"), 1) << big;
        EXPECT_EQ(xsettingsInteger(blob.bytes, "Net/ThemeName"), std::nullopt) << big;
        EXPECT_EQ(xsettingsInteger(blob.bytes, "Net/Missing"), std::nullopt) << big;
    }
}

TEST(XSettings, RejectsTruncatedOrUnknownData) {
    Blob blob(false);
    blob.text("Net/ThemeName", "x").integer("Net/DoubleClickTime", 250);
    // Every cut short of the whole blob loses the value without reading past the end.
    for (std::size_t size = 0; size < blob.bytes.size(); ++size) {
        const std::vector<uint8_t> cut(blob.bytes.begin(), blob.bytes.begin() + size);
        EXPECT_EQ(xsettingsInteger(cut, "Net/DoubleClickTime"), std::nullopt) << size;
    }
    // A type of unknown size stops the walk.
    std::vector<uint8_t> unknown = blob.bytes;
    unknown[12] = 9;
    EXPECT_EQ(xsettingsInteger(unknown, "Net/DoubleClickTime"), std::nullopt);
    // A count larger than the settings present ends at the data's end.
    std::vector<uint8_t> overCounted = blob.bytes;
    overCounted[8] = 0xFF;
    EXPECT_EQ(xsettingsInteger(overCounted, "Net/DoubleClickTime"), 250);
}

}  // namespace
}  // namespace tovelo
