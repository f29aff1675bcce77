#include "platform/qt/qt_look.hpp"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QTextDocument>

namespace tovelo {

QFont captionFont() {
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

QFont headlineFont() {
    QFont font = QApplication::font();
    font.setBold(true);
    return font;
}

QFont subheadlineFont() {
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 0.95);
    font.setWeight(QFont::DemiBold);
    return font;
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString plainToolTip(const QString& text) {
    // A tool tip has no format of its own: given as rich text that says the text, it shows the text.
    return text.isEmpty() ? text : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void showTextsPlain(QMessageBox* box) {
    box->setTextFormat(Qt::PlainText);
    // The informative text has a label of its own, which the box's format does not reach.
    for (auto* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

void dim(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Disabled, QPalette::WindowText));
    widget->setPalette(palette);
}

void present(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

namespace {
struct ThemedSymbol {
    const char* themeName;  // freedesktop icon naming
    const char* fallback;   // bundled drawing
};

ThemedSymbol themed(PanelSymbol symbol) {
    switch (symbol) {
        case PanelSymbol::receiver:
            return {"input-mouse", ":/tovelo/mouse-filled.svg"};
        case PanelSymbol::warning:
        case PanelSymbol::linkPausing:
            return {"dialog-warning", ":/tovelo/warning.svg"};
        case PanelSymbol::inputAllowed:
            return {"security-high", ":/tovelo/shield-allowed.svg"};
        case PanelSymbol::inputNeeded:
            return {"security-low", ":/tovelo/shield-needed.svg"};
        case PanelSymbol::wifi:
            return {"network-wireless", ":/tovelo/wifi.svg"};
        case PanelSymbol::bluetooth:
            return {"bluetooth", ":/tovelo/bluetooth.svg"};
        case PanelSymbol::linkSmooth:
            return {"network-transmit-receive", ":/tovelo/pulse.svg"};
        case PanelSymbol::addPhone:
            return {"view-barcode-qr", ":/tovelo/qrcode.svg"};
        case PanelSymbol::phone:
            return {"phone", ":/tovelo/phone.svg"};
    }
    return {"", ":/tovelo/mouse-filled.svg"};
}
}  // namespace

QIcon symbolIcon(PanelSymbol symbol) {
    const auto [name, fallback] = themed(symbol);
    return QIcon::fromTheme(QString::fromLatin1(name), QIcon(QString::fromLatin1(fallback)));
}

QIcon trayIcon(bool filled) {
    QIcon icon(filled ? QStringLiteral(":/tovelo/mouse-filled.svg") : QStringLiteral(":/tovelo/mouse.svg"));
    // Symbolic: panels that recolour masks draw it in their own foreground.
    icon.setIsMask(true);
    return icon;
}

}  // namespace tovelo
