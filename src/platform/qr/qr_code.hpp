// QR codes for the terminal: the module matrix of a text and its drawing with Unicode half blocks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovelo {

class QrMatrix {
  public:
    QrMatrix(int size, std::vector<bool> dark) : size_(size), dark_(std::move(dark)) {}
    int size() const { return size_; }  // modules per side
    bool isDark(int x, int y) const { return dark_[size_t(y) * size_t(size_) + size_t(x)]; }

  private:
    int size_;
    std::vector<bool> dark_;  // row by row
};

// The QR code of text at error-correction level M, in the smallest version that holds it; nothing when the
// text is too long for any version.
std::optional<QrMatrix> encodeQrCode(std::string_view text);

// Which modules the glyphs paint. A terminal with a dark background shows painted cells bright, so painting
// the light modules gives dark-on-light as scanners expect.
enum class QrInk { lightModules, darkModules };

// Two module rows per text line ("▀", "▄", "█", " "), surrounded by quietZone light modules on every side;
// each line ends with "\n". Four modules of quiet zone is what the QR standard asks for.
std::string renderQrCode(const QrMatrix& matrix, int quietZone = 4, QrInk ink = QrInk::lightModules);

}  // namespace tovelo
