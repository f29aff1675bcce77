#include "platform/qr/qr_code.hpp"

#include <qrencode.h>

#include <memory>
#include <string>

namespace tovelo {

std::optional<QrMatrix> encodeQrCode(std::string_view text) {
    const std::string zeroTerminated(text);
    if (zeroTerminated.find('\0') != std::string::npos) return std::nullopt;
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(zeroTerminated.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code) return std::nullopt;
    const int size = code->width;
    std::vector<bool> dark(size_t(size) * size_t(size));
    // Bit 0 of each module byte is its colour; the other bits describe its role in the symbol.
    for (size_t i = 0; i < dark.size(); ++i) dark[i] = (code->data[i] & 1) != 0;
    return QrMatrix(size, std::move(dark));
}

std::string renderQrCode(const QrMatrix& matrix, int quietZone, QrInk ink) {
    if (quietZone < 0) quietZone = 0;
    const int side = matrix.size() + 2 * quietZone;
    // Cells beyond the last row of an odd-sized drawing stay unpainted, like the terminal around it.
    auto painted = [&](int x, int y) {
        if (y >= side) return false;
        const int mx = x - quietZone;
        const int my = y - quietZone;
        const bool inside = mx >= 0 && my >= 0 && mx < matrix.size() && my < matrix.size();
        const bool dark = inside && matrix.isDark(mx, my);
        return ink == QrInk::darkModules ? dark : !dark;
    };
    std::string text;
    for (int y = 0; y < side; y += 2) {
        for (int x = 0; x < side; ++x) {
            const bool top = painted(x, y);
            const bool bottom = painted(x, y + 1);
            text += top ? (bottom ? "\u2588" : "\u2580") : (bottom ? "\u2584" : " ");
        }
        text += '\n';
    }
    return text;
}

}  // namespace tovelo
