#include "ui/qt/qt_look.hpp"

#include <QApplication>
#include <QIconEngine>
#include <QLabel>
#include <QMessageBox>
#include <QPaintDevice>
#include <QPainter>
#include <QPalette>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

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

double contrastRatio(const QColor& a, const QColor& b) {
    // WCAG 2 relative luminance of sRGB colours.
    auto luminance = [](const QColor& c) {
        auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor secondaryTextColor(const QPalette& palette) {
    // The disabled text colour is meant to look unusable (1.6:1 in the light Fusion style); secondary text
    // must still be read. Starting from it, the colour moves toward the text colour until it reads on the
    // background, so it stays as quiet as the theme allows.
    const QColor quiet = palette.color(QPalette::Disabled, QPalette::WindowText);
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    const QColor background = palette.color(QPalette::Active, QPalette::Window);
    constexpr int steps = 20;
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        const QColor mixed = QColor::fromRgbF(float(quiet.redF() + (text.redF() - quiet.redF()) * t),
                                              float(quiet.greenF() + (text.greenF() - quiet.greenF()) * t),
                                              float(quiet.blueF() + (text.blueF() - quiet.blueF()) * t));
        if (contrastRatio(mixed, background) >= minimumTextContrast) return mixed;
    }
    return text;
}

void dim(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, secondaryTextColor(palette));
    widget->setPalette(palette);
}

void present(QWidget* window) {
    // A minimised window (the panel without a tray, closed) comes back too.
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

namespace {
struct ThemedSymbol {
    const char* themeName;  // the freedesktop symbolic name
    const char* fallback;   // bundled drawing
    QColor colour;          // warnings orange, allowed and smooth green, radios blue; invalid: the text's
};

constexpr PanelSymbol allSymbols[] = {
    PanelSymbol::receiver, PanelSymbol::warning,   PanelSymbol::inputAllowed, PanelSymbol::inputNeeded,
    PanelSymbol::wifi,     PanelSymbol::bluetooth, PanelSymbol::linkSmooth,   PanelSymbol::linkPausing,
    PanelSymbol::addPhone, PanelSymbol::phone,
};

ThemedSymbol themed(PanelSymbol symbol) {
    const QColor orange(0xe6, 0x61, 0x00), green(0x26, 0xa2, 0x69), blue(0x1c, 0x71, 0xd8);
    switch (symbol) {
        case PanelSymbol::receiver:
            return {"input-mouse-symbolic", ":/tovelo/mouse-filled.svg", {}};
        case PanelSymbol::warning:
        case PanelSymbol::linkPausing:
            return {"dialog-warning-symbolic", ":/tovelo/warning.svg", orange};
        case PanelSymbol::inputAllowed:
            return {"security-high-symbolic", ":/tovelo/shield-allowed.svg", green};
        case PanelSymbol::inputNeeded:
            return {"security-low-symbolic", ":/tovelo/shield-needed.svg", orange};
        case PanelSymbol::wifi:
            return {"network-wireless-symbolic", ":/tovelo/wifi.svg", blue};
        case PanelSymbol::bluetooth:
            return {"bluetooth-active-symbolic", ":/tovelo/bluetooth.svg", blue};
        case PanelSymbol::linkSmooth:
            return {"network-transmit-receive-symbolic", ":/tovelo/pulse.svg", green};
        case PanelSymbol::addPhone:
            return {"list-add-symbolic", ":/tovelo/qrcode.svg", {}};
        case PanelSymbol::phone:
            return {"phone-symbolic", ":/tovelo/phone.svg", {}};
    }
    return {"input-mouse-symbolic", ":/tovelo/mouse-filled.svg", {}};
}

// The glyphs come from one set: the icon theme's when it has every one of them, else the bundled drawings,
// so that a theme lacking a few never mixes two styles in one panel. Asked again when the theme changes.
bool themeHasEverySymbol() {
    static QString askedOf;
    static bool has = false;
    const QString theme = QIcon::themeName() + QLatin1Char('|') + QIcon::fallbackThemeName();
    if (theme != askedOf) {
        askedOf = theme;
        has = std::all_of(std::begin(allSymbols), std::end(allSymbols), [](PanelSymbol symbol) {
            return QIcon::hasThemeIcon(QString::fromLatin1(themed(symbol).themeName));
        });
    }
    return has;
}

// A symbolic theme icon drawn in one colour: the symbol's own, or the text's, so that it reads on light
// and dark themes alike whatever colour the theme drew it in.
class TintedIconEngine final : public QIconEngine {
  public:
    TintedIconEngine(QIcon shape, QColor colour) : shape_(std::move(shape)), colour_(std::move(colour)) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        painter->drawPixmap(rect,
                            scaledPixmap(rect.size(), mode, state, painter->device()->devicePixelRatioF()));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap pixmap = shape_.pixmap(size, scale, QIcon::Normal, state);
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QColor colour = colour_.isValid() ? colour_ : QApplication::palette().color(QPalette::WindowText);
        if (mode == QIcon::Disabled) colour.setAlphaF(0.55);
        painter.fillRect(pixmap.rect(), colour);
        return pixmap;
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return shape_.actualSize(size, mode, state);
    }
    QString key() const override { return QStringLiteral("tovelo-tinted"); }
    QIconEngine* clone() const override { return new TintedIconEngine(shape_, colour_); }

  private:
    QIcon shape_;
    QColor colour_;
};
}  // namespace

QIcon symbolIcon(PanelSymbol symbol) {
    const auto [name, fallback, colour] = themed(symbol);
    if (!themeHasEverySymbol()) return QIcon(QString::fromLatin1(fallback));
    return QIcon(new TintedIconEngine(QIcon::fromTheme(QString::fromLatin1(name)), colour));
}

namespace {
// The bundled drawing under the theme's name: a StatusNotifierItem host finds the symbolic icon of that name
// in the icon theme and draws it in the panel's own colour; where it has none, and in an XEmbed tray, the
// drawing shows.
class NamedIconEngine final : public QIconEngine {
  public:
    NamedIconEngine(QString name, QIcon drawing) : name_(std::move(name)), drawing_(std::move(drawing)) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        drawing_.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return drawing_.pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return drawing_.pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return drawing_.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return drawing_.availableSizes(mode, state);
    }
    QString iconName() override { return name_; }
    QString key() const override { return QStringLiteral("tovelo-named"); }
    QIconEngine* clone() const override { return new NamedIconEngine(name_, drawing_); }

  private:
    QString name_;
    QIcon drawing_;
};
}  // namespace

QIcon trayIcon(bool connected) {
    // Trays mostly follow the desktop's theme: a light mark on a dark theme, a dark one on a light theme.
    const bool darkTheme = QApplication::palette().color(QPalette::Window).lightness() < 128;
    const QString drawing = QStringLiteral(":/tovelo/tray-%1-%2.svg")
                                .arg(connected ? QStringLiteral("connected") : QStringLiteral("idle"),
                                     darkTheme ? QStringLiteral("light") : QStringLiteral("dark"));
    const QString name = connected ? QStringLiteral("org.tovelo.receiver-connected-symbolic")
                                   : QStringLiteral("org.tovelo.receiver-symbolic");
    return QIcon(new NamedIconEngine(name, QIcon(drawing)));
}

}  // namespace tovelo
