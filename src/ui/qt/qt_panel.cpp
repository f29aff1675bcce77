// The panel's widgets: every row of the view in its order, redrawn where the view changes. Symbols come from
// the icon theme, with the receiver's own drawings where the theme has none.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/qr/qr_code.hpp"
#include "ui/qt/qt_desktop.hpp"
#include "ui/qt/qt_look.hpp"

namespace tovelo {

namespace {
constexpr int panelWidth = 330;  // px
constexpr int padding = 14;      // px on every side
constexpr int spacing = 12;      // px between rows
constexpr int rowGap = 8;        // px between the parts of a row
constexpr int symbolWidth = 20;  // px frame of a row's symbol
constexpr int indent = 28;       // px: the symbol's frame and the gap after it
constexpr int qrSide = 190;      // px, the code without its white margin
constexpr int qrMargin = 10;     // px of white around it
constexpr int popupGap = 4;      // px between the tray item and the popup
constexpr int popupEdge = 1;     // px of the popup's edge

QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(captionFont());
    dim(label);
    return label;
}

QWidget* symbolLabel(PanelSymbol symbol, bool secondary, QWidget* parent) {
    auto* label = plainLabel(QString(), parent);
    label->setFixedWidth(symbolWidth);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    const QIcon icon = symbolIcon(symbol);
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    label->setPixmap(icon.pixmap(QSize(16, 16), ratio, secondary ? QIcon::Disabled : QIcon::Normal));
    return label;
}

QWidget* twoLines(const QString& title, const QString& subtitle, QWidget* parent,
                  const std::optional<QFont>& titleFont = std::nullopt) {
    auto* block = new QWidget(parent);
    auto* lines = new QVBoxLayout(block);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(1);
    auto* titleLabel = plainLabel(title, block);
    titleLabel->setWordWrap(true);
    if (titleFont) titleLabel->setFont(*titleFont);
    lines->addWidget(titleLabel);
    lines->addWidget(captionLabel(subtitle, block));
    return block;
}

// The parts of a row side by side, the row's gap between them and no margin of its own.
QHBoxLayout* rowLayout(QWidget* row) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(rowGap);
    return layout;
}

QPushButton* smallButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    button->setFont(font);
    button->setAutoDefault(false);
    return button;
}

QWidget* indented(QWidget* child, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(indent, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child, 1);
    return holder;
}
}  // namespace

// The QR code of text with every module an integer number of device pixels, no smoothing, black on white
// with the standard four-module quiet zone; a null image when the text does not fit a code.
QImage qrCodeImage(const std::string& text, int sideDevicePixels) {
    const auto matrix = encodeQrCode(text);
    if (!matrix) return {};
    constexpr int quietZone = 4;  // modules
    const int modules = matrix->size() + 2 * quietZone;
    const int scale = std::max(1, sideDevicePixels / modules);
    QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < matrix->size(); ++y)
        for (int x = 0; x < matrix->size(); ++x)
            if (matrix->isDark(x, y))
                painter.fillRect((x + quietZone) * scale, (y + quietZone) * scale, scale, scale, Qt::black);
    return image;
}

// Two items are the same row when they are of a kind, do the same thing and carry the same title: a phone's
// row stays its row while its status changes, so that what the user was on stays focused.
static bool sameRow(const PanelItem& a, const PanelItem& b) {
    return a.kind == b.kind && a.command == b.command && a.title == b.title;
}

// Drawn alike: a phone's row whose number moved (a phone above it came or went) keeps its widgets, which
// are told the new number. The terminal's label is not drawn here.
static bool drawnAlike(PanelItem a, const PanelItem& b) {
    a.row = b.row;
    a.label = b.label;
    return a == b;
}

const char* const rowProperty = "panelRow";

struct PanelWindow : QWidget {
    QtPanel::CommandHandler handler;
    PanelView shown;
    bool hasView = false;
    QScrollArea* scroll = nullptr;
    QWidget* content = nullptr;
    QVBoxLayout* column = nullptr;
    std::vector<std::pair<PanelItem, QWidget*>> rows;  // the view's items and the widgets drawing them
    bool popup = false;
    // The tray item's place on screen (or the pointer's) that the popup opens beside.
    QRect anchor;

    PanelWindow() {
        setWindowTitle(QStringLiteral("Tovelo Receiver"));
        setObjectName(QStringLiteral("toveloPanel"));
        outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        // A screen lower than the panel scrolls its rows instead of losing the last of them.
        scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("panelScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setWidgetResizable(false);
        scroll->setBackgroundRole(QPalette::Window);
        scroll->viewport()->setBackgroundRole(QPalette::Window);
        content = new QWidget;
        column = new QVBoxLayout(content);
        column->setContentsMargins(padding, padding, padding, padding);
        column->setSpacing(spacing);
        column->setAlignment(Qt::AlignTop);
        content->setFixedWidth(panelWidth);
        scroll->setWidget(content);
        outer->addWidget(scroll);
        auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
        quit->setContext(Qt::WindowShortcut);
        QObject::connect(quit, &QShortcut::activated, this, [this] { command(PanelCommand::quit, 0); });
    }

    void command(PanelCommand c, std::size_t row) {
        if (handler) handler(c, row);
    }

    bool minimizeOnClose = false;
    QVBoxLayout* outer = nullptr;

    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (!popup) return;
        QPainter painter(this);
        painter.setPen(QPen(secondaryTextColor(palette()), popupEdge));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -popupEdge, -popupEdge));
    }

    void closeEvent(QCloseEvent* event) override {
        // Only the user's close (from the window manager) minimises; quitting closes every window itself
        // and must not be refused.
        if (minimizeOnClose && !popup && event->spontaneous()) {
            event->ignore();
            showMinimized();
            return;
        }
        QWidget::closeEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
            case Qt::Key_Escape:
                // Escape puts the panel away as the window manager's close would.
                if (minimizeOnClose && !popup)
                    showMinimized();
                else
                    hide();
                return;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                // The panel has no default button: Enter does what Space does to the focused control.
                if (auto* button = qobject_cast<QAbstractButton*>(focusWidget());
                    button && button->isEnabled()) {
                    button->click();
                    return;
                }
                break;
            default:
                break;
        }
        QWidget::keyPressEvent(event);
    }

    void changeEvent(QEvent* event) override {
        // Like a menu, the popup goes away when the user turns to something else.
        if (event->type() == QEvent::ActivationChange && popup && !isActiveWindow() && isVisible() &&
            !QApplication::activeModalWidget())
            hide();
        QWidget::changeEvent(event);
    }

    // Draws the view, keeping the widgets of every row that did not change: a change elsewhere leaves the
    // focused control and the scroll position where they were.
    void rebuild(const PanelView& view) {
        QWidget* focused = QApplication::focusWidget();
        std::optional<PanelItem> focusedRow;
        int focusedIndex = -1;
        auto old = std::move(rows);
        rows.clear();
        for (std::size_t i = 0; i < old.size(); ++i)
            if (focused && (old[i].second == focused || old[i].second->isAncestorOf(focused))) {
                focusedRow = old[i].first;
                focusedIndex = static_cast<int>(i);
            }
        while (QLayoutItem* item = column->takeAt(0)) delete item;
        for (const auto& item : view.items) {
            auto same = std::find_if(old.begin(), old.end(), [&](const auto& entry) {
                return entry.second && drawnAlike(entry.first, item);
            });
            QWidget* widget = nullptr;
            if (same != old.end()) {
                if (focusedIndex == same - old.begin()) focusedRow.reset();  // kept, focus and all
                widget = same->second;
                same->second = nullptr;
                if (same->first.row != item.row)
                    for (auto* button : widget->findChildren<QAbstractButton*>())
                        button->setProperty(rowProperty, QVariant::fromValue<qulonglong>(item.row));
            } else {
                widget = make(item, content);
            }
            column->addWidget(widget);
            rows.emplace_back(item, widget);
        }
        for (auto& [item, widget] : old) {
            if (!widget) continue;
            widget->hide();
            widget->deleteLater();
        }
        // The focused row was redrawn (its status changed): its new drawing takes the focus, or, when the row
        // went, the one now in its place.
        if (focusedRow) {
            QWidget* heir = nullptr;
            for (const auto& [item, widget] : rows)
                if (sameRow(item, *focusedRow)) heir = widget;
            if (!heir && focusedIndex >= 0 && !rows.empty())
                heir = rows[std::min<std::size_t>(static_cast<std::size_t>(focusedIndex), rows.size() - 1)]
                           .second;
            if (heir) focusFirstControl(heir);
        }
        fit();
    }

    static void focusFirstControl(QWidget* row) {
        if (row->focusPolicy() & Qt::TabFocus) {
            row->setFocus(Qt::OtherFocusReason);
            return;
        }
        for (QWidget* child : row->findChildren<QWidget*>())
            if ((child->focusPolicy() & Qt::TabFocus) && child->isEnabled()) {
                child->setFocus(Qt::OtherFocusReason);
                return;
            }
    }

    // The screen area the panel must stay within.
    QRect availableArea() const {
        QScreen* screen = anchor.isValid() ? QGuiApplication::screenAt(anchor.center()) : nullptr;
        if (!screen) screen = this->screen();
        if (!screen) screen = QGuiApplication::primaryScreen();
        return screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    }

    // As tall as its rows, but never taller than the screen leaves room for: the rest scrolls.
    void fit() {
        // Wrapped texts need the height they take at the panel's width, which a plain size hint misses.
        column->activate();
        const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(panelWidth)
                                                       : column->totalSizeHint().height();
        content->setFixedSize(panelWidth, height);
        const QRect area = availableArea();
        int room = 0;
        if (popup && anchor.isValid()) {
            // The popup goes on the side of the item with more room, and never over it.
            const bool below = anchor.center().y() < area.center().y();
            room = (below ? area.bottom() - anchor.bottom() : anchor.top() - area.top()) - popupGap;
        } else {
            // A window's frame (its title bar) comes on top of its height.
            room = area.height() - std::max(frameGeometry().height() - this->height(), 40);
        }
        // A frameless popup gets an edge of its own: without one it runs into whatever lies beneath it.
        const int edge = popup ? popupEdge : 0;
        outer->setContentsMargins(edge, edge, edge, edge);
        room = std::max(room - 2 * edge, 120);
        const bool scrolls = height > room;
        const int barWidth = scrolls ? scroll->verticalScrollBar()->sizeHint().width() : 0;
        setFixedSize(panelWidth + barWidth + 2 * edge, std::min(height, room) + 2 * edge);
        if (isVisible()) place();
    }

    // The popup beside its anchor, under it in the upper half of the screen and above it in the lower half;
    // a window where it is, moved back onto the screen where it no longer fits.
    void place() {
        const QRect area = availableArea();
        if (popup && anchor.isValid()) {
            const QSize size = this->size();
            int top = anchor.center().y() < area.center().y() ? anchor.bottom() + 1 + popupGap
                                                              : anchor.top() - size.height() - popupGap;
            int left = anchor.center().x() - size.width() / 2;
            left = std::clamp(left, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
            top = std::clamp(top, area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
            move(left, top);
            return;
        }
        const QRect frame = frameGeometry();
        const int left =
            std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width()));
        const int top =
            std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height()));
        if (left != frame.left() || top != frame.top()) move(left, top);
    }

    void connectCommand(QAbstractButton* button, const PanelItem& item) {
        if (!item.command) return;
        const PanelCommand c = *item.command;
        button->setProperty(rowProperty, QVariant::fromValue<qulonglong>(item.row));
        QObject::connect(button, &QAbstractButton::clicked, this, [this, c, button] {
            command(c, static_cast<std::size_t>(button->property(rowProperty).toULongLong()));
        });
    }

    QWidget* make(const PanelItem& item, QWidget* parent) {
        using Kind = PanelItem::Kind;
        const QString title = QString::fromStdString(item.title);
        const QString subtitle = QString::fromStdString(item.subtitle);
        switch (item.kind) {
            case Kind::header: {
                auto* row = new QWidget(parent);
                auto* layout = rowLayout(row);
                auto* symbol = plainLabel(QString(), row);
                symbol->setPixmap(
                    symbolIcon(PanelSymbol::receiver).pixmap(QSize(28, 28), devicePixelRatioF()));
                layout->addWidget(symbol, 0, Qt::AlignVCenter);
                layout->addWidget(twoLines(title, subtitle, row, headlineFont()), 1);
                return row;
            }
            case Kind::divider: {
                auto* line = new QFrame(parent);
                line->setFrameShape(QFrame::HLine);
                line->setFrameShadow(QFrame::Sunken);
                return line;
            }
            case Kind::statusRow:
            case Kind::notice: {
                auto* row = new QWidget(parent);
                auto* layout = rowLayout(row);
                layout->setAlignment(Qt::AlignTop);
                if (item.kind == Kind::notice) {
                    layout->addWidget(symbolLabel(PanelSymbol::warning, false, row), 0, Qt::AlignTop);
                    // The terminal marks the line itself; here the symbol does.
                    QString text = title;
                    if (text.startsWith(QStringLiteral("! "))) text.remove(0, 2);
                    auto* label = plainLabel(text, row);
                    label->setWordWrap(true);
                    layout->addWidget(label, 1);
                } else {
                    layout->addWidget(symbolLabel(item.symbol, false, row), 0, Qt::AlignTop);
                    layout->addWidget(twoLines(title, subtitle, row), 1);
                }
                return row;
            }
            case Kind::button: {
                auto* button = new QPushButton(title, parent);
                button->setAutoDefault(false);
                if (item.linkStyle) {
                    button->setFlat(true);
                    button->setFont(captionFont());
                    button->setCursor(Qt::PointingHandCursor);
                    button->setStyleSheet(
                        QStringLiteral("QPushButton { color: palette(link); border: none; "
                                       "text-align: left; padding: 0; }"));
                } else if (item.prominent) {
                    button->setDefault(false);
                    button->setStyleSheet(QStringLiteral(
                        "QPushButton { background: palette(highlight); color: "
                        "palette(highlighted-text); border-radius: 5px; padding: 4px 10px; }"));
                }
                if (!item.help.empty()) button->setToolTip(plainToolTip(QString::fromStdString(item.help)));
                connectCommand(button, item);
                auto* holder = new QWidget(parent);
                auto* layout = new QHBoxLayout(holder);
                layout->setContentsMargins(item.indented ? indent : 0, 0, 0, 0);
                layout->addWidget(button);
                layout->addStretch(1);
                return holder;
            }
            case Kind::caption: {
                auto* label = captionLabel(title, parent);
                return item.indented ? indented(label, parent) : label;
            }
            case Kind::tips: {
                auto* block = new QWidget(parent);
                auto* v = new QVBoxLayout(block);
                v->setContentsMargins(item.indented ? indent : 0, 0, 0, 0);
                v->setSpacing(5);
                for (const auto& line : item.lines)
                    v->addWidget(captionLabel(QString::fromStdString(line), block));
                return block;
            }
            case Kind::addPhoneRow:
            case Kind::phoneRow: {
                auto* row = new QWidget(parent);
                auto* layout = rowLayout(row);
                const bool secondary = item.kind == Kind::phoneRow && !item.prominent;
                layout->addWidget(symbolLabel(item.symbol, secondary, row), 0, Qt::AlignVCenter);
                layout->addWidget(twoLines(title, subtitle, row), 1);
                auto* button = smallButton(QString::fromStdString(item.buttonTitle), row);
                connectCommand(button, item);
                layout->addWidget(button, 0, Qt::AlignVCenter);
                return row;
            }
            case Kind::pairingCode:
                return pairingBlock(item, parent);
            case Kind::heading: {
                auto* label = plainLabel(title, parent);
                label->setFont(subheadlineFont());
                return label;
            }
            case Kind::toggle: {
                auto* toggle = new QCheckBox(title, parent);
                toggle->setChecked(item.on);
                toggle->setEnabled(item.enabled);
                connectCommand(toggle, item);
                return toggle;
            }
            case Kind::quitButton: {
                auto* holder = new QWidget(parent);
                auto* layout = new QHBoxLayout(holder);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addStretch(1);
                auto* button = new QPushButton(title, holder);
                button->setAutoDefault(false);
                button->setToolTip(
                    plainToolTip(QKeySequence(Qt::CTRL | Qt::Key_Q).toString(QKeySequence::NativeText)));
                connectCommand(button, item);
                layout->addWidget(button);
                return holder;
            }
        }
        return new QWidget(parent);
    }

    QWidget* pairingBlock(const PanelItem& item, QWidget* parent) {
        auto* block = new QWidget(parent);
        auto* v = new QVBoxLayout(block);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(8);
        auto* heading = plainLabel(QString::fromStdString(item.title), block);
        heading->setFont(subheadlineFont());
        v->addWidget(heading, 0, Qt::AlignHCenter);

        const qreal ratio = devicePixelRatioF();
        // The quiet zone lies in the white margin, so the code itself may take the whole frame.
        const QImage image = qrCodeImage(item.link, static_cast<int>((qrSide + 2 * qrMargin) * ratio));
        if (!image.isNull()) {
            auto* code = plainLabel(QString(), block);
            code->setObjectName(QStringLiteral("pairingCode"));
            QPixmap pixmap = QPixmap::fromImage(image);
            pixmap.setDevicePixelRatio(ratio);
            code->setPixmap(pixmap);  // shown at its own size: no smoothing, whole device pixels per module
            code->setAlignment(Qt::AlignCenter);
            code->setFixedSize(qrSide + 2 * qrMargin, qrSide + 2 * qrMargin);
            code->setStyleSheet(QStringLiteral("QLabel { background: white; border-radius: 8px; }"));
            v->addWidget(code, 0, Qt::AlignHCenter);
        }
        auto* caption = captionLabel(QString::fromStdString(item.subtitle), block);
        caption->setAlignment(Qt::AlignHCenter);
        v->addWidget(caption);

        auto* linkRow = new QWidget(block);
        auto* h = rowLayout(linkRow);
        // One line the user can select and scroll through; the button copies all of it.
        auto* link = new QLineEdit(QString::fromStdString(item.link), linkRow);
        link->setObjectName(QStringLiteral("pairingLink"));
        link->setReadOnly(true);
        link->setFont(captionFont());
        link->setCursorPosition(0);
        h->addWidget(link, 1);
        auto* copy = smallButton(QString::fromStdString(item.copyTitle), linkRow);
        copy->setObjectName(QStringLiteral("copyPairingLink"));
        const QString url = QString::fromStdString(item.link);
        QObject::connect(copy, &QPushButton::clicked, this, [this, url] {
            QGuiApplication::clipboard()->setText(url);
            command(PanelCommand::copiedPairingLink, 0);
        });
        h->addWidget(copy, 0, Qt::AlignVCenter);
        v->addWidget(linkRow);

        auto* hide = smallButton(QString::fromStdString(item.buttonTitle), block);
        connectCommand(hide, item);
        v->addWidget(hide, 0, Qt::AlignHCenter);
        return block;
    }
};

namespace {
class WidgetPanel final : public QtPanel {
  public:
    WidgetPanel() : window_(std::make_unique<PanelWindow>()) {}

    void setCommandHandler(CommandHandler handler) override { window_->handler = std::move(handler); }

    void show(const PanelView& view) override {
        if (window_->hasView && view == window_->shown) return;
        window_->shown = view;
        window_->hasView = true;
        window_->rebuild(view);
    }

    void open(int x, int y, int width, int height) override {
        if (width <= 0 || height <= 0) {
            openAsWindow();
            return;
        }
        auto& w = *window_;
        if (!w.popup || !w.isVisible()) {
            w.popup = true;
            w.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        }
        w.anchor = QRect(x, y, width, height);
        w.fit();
        w.place();
        present(&w);
    }

    void openAsWindow() override {
        auto& w = *window_;
        if (w.popup) {
            w.popup = false;
            w.setWindowFlags(Qt::Window);
        }
        w.anchor = QRect();
        w.fit();
        present(&w);
        w.place();
    }

    void setMinimizeOnClose(bool minimize) override { window_->minimizeOnClose = minimize; }
    bool isOpen() const override { return window_->isVisible(); }
    void close() override { window_->hide(); }
    bool saveImage(const std::string& path) const override {
        return window_->grab().save(QString::fromStdString(path), "PNG");
    }

  private:
    std::unique_ptr<PanelWindow> window_;
};
}  // namespace

std::unique_ptr<QtPanel> makeWidgetPanel() {
    return std::make_unique<WidgetPanel>();
}

}  // namespace tovelo
