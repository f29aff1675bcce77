// The application object, the tray item and the modal dialogs of the desktop front end.
#include "ui/qt/qt_toolkit.hpp"

#include <xcb/xcb.h>
#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/qt/qt_display.hpp"
#include "ui/qt/qt_look.hpp"
#include "ui/qt/qt_main_queue.hpp"

static void initialiseIcons() {
    Q_INIT_RESOURCE(qt_icons);
}

namespace tovelo {

namespace {
bool nonEmpty(const char* value) {
    return value && *value;
}

// Qt ends the process when it cannot open its display or lacks the platform plugin for it: find out first,
// and pick the platform here. X11 (XWayland too) comes first, because only there can the panel be placed
// next to the tray item; a copy whose libraries travel without Qt's plugins uses the terminal instead.
bool hasPlatformPlugin(std::string_view prefix) {
    if (nonEmpty(std::getenv("QT_PLUGIN_PATH")) || nonEmpty(std::getenv("QT_QPA_PLATFORM_PLUGIN_PATH")))
        return true;
    std::error_code error;
    const std::filesystem::path platforms =
        std::filesystem::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) / "platforms";
    for (const auto& entry : std::filesystem::directory_iterator(platforms, error))
        if (entry.path().filename().string().starts_with(prefix)) return true;
    return false;
}

// The platform to ask Qt for (empty: the one the environment names), or nothing when none will open.
std::optional<std::string> choosePlatform() {
    if (nonEmpty(std::getenv("QT_QPA_PLATFORM"))) return std::string();  // chosen explicitly, e.g. offscreen
    if (hasPlatformPlugin("libqxcb") && xDisplayAnswers()) return std::string("xcb");
    if (hasPlatformPlugin("libqwayland") && waylandSocketExists()) return std::string("wayland");
    return std::nullopt;
}
}  // namespace

// ---- Tray item ----

namespace {
// The screen's XEmbed tray selection, _NET_SYSTEM_TRAY_S<screen>, on Qt's own X connection.
struct XTraySelection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_atom_t selection = XCB_ATOM_NONE;
    xcb_atom_t manager =
        XCB_ATOM_NONE;  // the message a tray sends the root window when it takes the selection
};

xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name) {
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()),
        nullptr);
    const xcb_atom_t value = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(atom);
    return value;
}

std::optional<XTraySelection> xTraySelection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return std::nullopt;
    // The screen number of DISPLAY (":0.1" is screen 1).
    int screen = 0;
    const char* display = std::getenv("DISPLAY");
    if (const char* colon = display ? std::strrchr(display, ':') : nullptr)
        if (const char* dot = std::strchr(colon, '.')) screen = std::atoi(dot + 1);
    XTraySelection tray;
    tray.connection = connection;
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; roots.rem > 0 && i < screen; ++i) xcb_screen_next(&roots);
    if (roots.rem <= 0) return std::nullopt;
    tray.root = roots.data->root;
    tray.selection = internAtom(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(screen));
    tray.manager = internAtom(connection, "MANAGER");
    if (tray.selection == XCB_ATOM_NONE || tray.manager == XCB_ATOM_NONE) return std::nullopt;
    return tray;
}

xcb_window_t selectionOwner(const XTraySelection& tray) {
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        tray.connection, xcb_get_selection_owner(tray.connection, tray.selection), nullptr);
    const xcb_window_t window = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
    std::free(owner);
    return window;
}

// Adds events to what this connection hears from a window, keeping what Qt asked for there.
void hearFrom(xcb_connection_t* connection, xcb_window_t window, uint32_t events) {
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    if (!attributes) return;  // gone already
    const uint32_t mask = attributes->your_event_mask | events;
    std::free(attributes);
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
}

// Follows the trays the item can go into, as they announce themselves: a StatusNotifierWatcher's name on
// the session bus, and the XEmbed tray's selection (its MANAGER message on the root window when it takes
// the selection, the owner window's destruction when it goes). Nothing is asked again on a timer.
class TrayWatch final : public QObject, public QAbstractNativeEventFilter {
  public:
    TrayWatch() {
        auto bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            auto* watcher = new QDBusServiceWatcher(
                QStringLiteral("org.kde.StatusNotifierWatcher"), bus,
                QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
                this);
            QObject::connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { report(); });
            QObject::connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { report(); });
        }
        xTray_ = xTraySelection();
        if (xTray_) {
            hearFrom(xTray_->connection, xTray_->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
            followOwner(selectionOwner(*xTray_));
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
    }
    ~TrayWatch() override {
        if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
    }
    void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }
    bool xEmbedTrayRunning() const { return owner_ != XCB_WINDOW_NONE; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (!xTray_ || type != QByteArrayLiteral("xcb_generic_event_t")) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7f) {
            case XCB_CLIENT_MESSAGE: {
                const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (m->window == xTray_->root && m->type == xTray_->manager && m->format == 32 &&
                    m->data.data32[1] == xTray_->selection) {
                    followOwner(m->data.data32[2]);
                    report();
                }
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto* d = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
                if (owner_ != XCB_WINDOW_NONE && d->window == owner_) {
                    // Another tray may have taken the selection on its way out.
                    owner_ = XCB_WINDOW_NONE;
                    followOwner(selectionOwner(*xTray_));
                    report();
                }
                break;
            }
            default:
                break;
        }
        return false;  // Qt's own tray support reads the same events
    }

  private:
    void followOwner(xcb_window_t owner) {
        owner_ = owner;
        if (owner == XCB_WINDOW_NONE) return;
        hearFrom(xTray_->connection, owner, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        // The owner may have gone before it could be heard from: then no destruction would ever be told.
        if (const xcb_window_t now = selectionOwner(*xTray_); now != owner) {
            owner_ = now;
            if (now != XCB_WINDOW_NONE) hearFrom(xTray_->connection, now, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        }
        xcb_flush(xTray_->connection);
    }
    void report() {
        if (changed_) changed_();
    }

    std::optional<XTraySelection> xTray_;
    xcb_window_t owner_ = XCB_WINDOW_NONE;
    std::function<void()> changed_;
};
}  // namespace

namespace {
class SystemTrayItem final : public QtTrayItem {
  public:
    explicit SystemTrayItem(Activated activated) : activated_(std::move(activated)) {
        initialiseIcons();
        icon_.setIcon(trayIcon(false));
        icon_.setToolTip(QStringLiteral("Tovelo Receiver"));
        icon_.setContextMenu(&menu_);
        QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                                 activate();
                         });
        icon_.show();
    }
    void setConnected(bool connected) override {
        if (connected == connected_) return;
        connected_ = connected;
        icon_.setIcon(trayIcon(connected));
    }
    bool isConnected() const override { return connected_; }
    void setToolTip(const std::string& text) override {
        if (text == toolTip_) return;
        toolTip_ = text;
        icon_.setToolTip(plainToolTip(QString::fromStdString(text)));
    }
    std::string toolTip() const override { return toolTip_; }

    void setMenu(std::vector<MenuEntry> entries) override {
        menu_.clear();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i + 1 == entries.size() && i > 0) menu_.addSeparator();
            QAction* action = menu_.addAction(QString::fromStdString(entries[i].title));
            QObject::connect(action, &QAction::triggered, &menu_,
                             [chosen = std::move(entries[i].chosen)] { chosen(); });
        }
    }

    void activate() override {
        QRect place = icon_.geometry();
        // A StatusNotifierItem host does not say where the item is; the user clicked it, so it is under the
        // pointer. Only X11 lets a program read the pointer and place a window by it.
        if (place.isEmpty() && QGuiApplication::platformName() == QStringLiteral("xcb"))
            place = QRect(QCursor::pos(), QSize(1, 1));
        if (activated_) activated_(place.x(), place.y(), place.width(), place.height());
    }

  private:
    Activated activated_;
    QMenu menu_;
    QSystemTrayIcon icon_;
    bool connected_ = false;
    std::string toolTip_;
};
}  // namespace

// ---- Approval question ----

namespace {
class DialogPrompt final : public QtApprovalPrompt {
  public:
    ~DialogPrompt() override { withdraw(); }
    void ask(const Texts& texts, std::function<void(bool allowed)> answer) override;
    void withdraw() override;
    void enableAllow() override {
        if (allow_) allow_->setEnabled(true);
    }
    void setPlace(const std::string& place) override {
        if (!place_) return;
        place_->setText(QString::fromStdString(place));
        place_->setVisible(!place.empty());
    }
    bool isAsking() const override { return bool(dialog_); }
    bool saveImage(const std::string& path) const override {
        return dialog_ && dialog_->grab().save(QString::fromStdString(path), "PNG");
    }

  private:
    QPointer<QDialog> dialog_;
    QPointer<QPushButton> allow_;
    QPointer<QLabel> place_;
    std::function<void(bool)> answer_;
};

void DialogPrompt::ask(const Texts& texts, std::function<void(bool allowed)> answer) {
    withdraw();
    auto* dialog = new QDialog();
    dialog->setObjectName(QStringLiteral("approvalQuestion"));
    // The question itself names the window, so that it reads right in a task switcher.
    dialog->setWindowTitle(QString::fromStdString(texts.title));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    // Fixed in size, as a dialog is: tiling compositors float it at its own size, not over the whole screen.
    // It stays above the panel, which would otherwise cover the code.
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* column = new QVBoxLayout(dialog);
    column->setSpacing(10);
    column->setSizeConstraint(QLayout::SetFixedSize);

    // Where it stands among the questions waiting, so that the user knows more follow.
    auto* place = plainLabel(QString::fromStdString(texts.place), dialog);
    place->setObjectName(QStringLiteral("questionPlace"));
    place->setVisible(!texts.place.empty());
    column->addWidget(place);
    auto* title = plainLabel(QString::fromStdString(texts.title), dialog);
    title->setObjectName(QStringLiteral("questionTitle"));
    title->setFont(headlineFont());
    title->setWordWrap(true);
    column->addWidget(title);
    auto* informative = plainLabel(QString::fromStdString(texts.informativeText), dialog);
    informative->setWordWrap(true);
    column->addWidget(informative);

    auto* code = plainLabel(QString::fromStdString(texts.code), dialog);
    code->setObjectName(QStringLiteral("questionCode"));
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(30);
    digits.setBold(true);
    code->setFont(digits);
    code->setAlignment(Qt::AlignCenter);
    code->setMinimumSize(260, 44);
    // The texts wrap within this width.
    title->setFixedWidth(360);
    informative->setFixedWidth(360);
    column->addWidget(code, 0, Qt::AlignHCenter);

    auto* buttons = new QDialogButtonBox(dialog);
    auto* refuse =
        buttons->addButton(QString::fromStdString(texts.refuseButton), QDialogButtonBox::RejectRole);
    auto* allow = buttons->addButton(QString::fromStdString(texts.allowButton), QDialogButtonBox::AcceptRole);
    refuse->setObjectName(QStringLiteral("refuseButton"));
    allow->setObjectName(QStringLiteral("allowButton"));
    allow->setEnabled(false);
    // Enter takes the safe answer; allowing is a deliberate click (or Space). Focused, "Allow" still does not
    // look like the default: the default's mark stays on "Don’t Allow", and "Allow" carries a symbol of its
    // own.
    allow->setAutoDefault(false);
    allow->setIcon(symbolIcon(PanelSymbol::inputAllowed));
    refuse->setAutoDefault(true);
    refuse->setDefault(true);
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    dialog_ = dialog;
    allow_ = allow;
    place_ = place;
    answer_ = std::move(answer);
    // Escape and closing the window reject: both count as not allowed.
    QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog](int result) {
        if (dialog_ != dialog) return;
        auto answer = std::move(answer_);
        answer_ = nullptr;
        dialog_ = nullptr;
        allow_ = nullptr;
        place_ = nullptr;
        if (answer) answer(result == QDialog::Accepted);
    });
    present(dialog);
    refuse->setFocus();
}

void DialogPrompt::withdraw() {
    QPointer<QDialog> dialog = dialog_;
    dialog_ = nullptr;
    allow_ = nullptr;
    place_ = nullptr;
    answer_ = nullptr;
    if (dialog) {
        dialog->hide();
        dialog->deleteLater();
    }
}

}  // namespace

// ---- Alerts ----

namespace {
void askQuestionModal(const std::string& title, const std::string& text, const std::string& defaultButton,
                      const std::string& otherButton, std::function<void(bool defaultChosen)> answer) {
    auto* box = new QMessageBox();
    box->setObjectName(QStringLiteral("moveQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Question);
    // The question itself names the window, as the approval question's does.
    box->setWindowTitle(QString::fromStdString(title));
    box->setText(QString::fromStdString(title));
    box->setInformativeText(QString::fromStdString(text));
    showTextsPlain(box);
    auto* yes = box->addButton(QString::fromStdString(defaultButton), QMessageBox::AcceptRole);
    auto* no = box->addButton(QString::fromStdString(otherButton), QMessageBox::RejectRole);
    box->setDefaultButton(yes);
    box->setEscapeButton(no);
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, yes, answer = std::move(answer)](int) { answer(box->clickedButton() == yes); });
    present(box);
}

void askToConfirmModal(const std::string& title, const std::string& text, const std::string& action,
                       const std::string& cancel, std::function<void(bool confirmed)> answer) {
    auto* box = new QMessageBox();
    box->setObjectName(QStringLiteral("confirmQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(QString::fromStdString(title));
    box->setText(QString::fromStdString(title));
    box->setInformativeText(QString::fromStdString(text));
    showTextsPlain(box);
    auto* act = box->addButton(QString::fromStdString(action), QMessageBox::DestructiveRole);
    auto* keep = box->addButton(QString::fromStdString(cancel), QMessageBox::RejectRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, act, answer = std::move(answer)](int) { answer(box->clickedButton() == act); });
    present(box);
    keep->setFocus();
}

void showWarningModal(const std::string& title, const std::string& text, std::function<void()> closed) {
    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Tovelo Receiver"));
    box->setText(QString::fromStdString(title));
    box->setInformativeText(QString::fromStdString(text));
    showTextsPlain(box);
    box->setStandardButtons(QMessageBox::Ok);
    box->setWindowModality(Qt::ApplicationModal);
    if (closed)
        QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)](int) { closed(); });
    present(box);
}

class WidgetsDesktop final : public QtDesktop {
  public:
    WidgetsDesktop(int argc, char** argv, const std::string& platform) {
        initialiseIcons();
        if (!QApplication::instance()) {
            // Qt reads its own options from these; the receiver's are already taken.
            argc_ = std::max(argc, 1);
            argv_.assign(argv, argv + argc_);
            // Told on the command line rather than in the environment, which the programs it starts inherit.
            if (!platform.empty()) {
                platformOption_ = "-platform";
                platformName_ = platform;
                argv_.push_back(platformOption_.data());
                argv_.push_back(platformName_.data());
                argc_ += 2;
            }
            argv_.push_back(nullptr);
            // The receiver writes nothing: Qt's own warnings included.
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
            QApplication::setApplicationName(QStringLiteral("tovelo-receiver"));
            QApplication::setApplicationDisplayName(QStringLiteral("Tovelo Receiver"));
            QApplication::setDesktopFileName(QStringLiteral("org.tovelo.receiver"));
            application_ = std::make_unique<QApplication>(argc_, argv_.data());
            // The receiver lives in its tray item: closing the panel's window does not end it.
            QApplication::setQuitOnLastWindowClosed(false);
        }
        mainQueue_ = QtMainQueue::make();
        trayWatch_ = std::make_unique<TrayWatch>();
        statusNotifierAtStart_ = QSystemTrayIcon::isSystemTrayAvailable() &&
                                 QDBusConnection::sessionBus().isConnected() &&
                                 QDBusConnection::sessionBus().interface() &&
                                 QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                     QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    ~WidgetsDesktop() override {
        trayWatch_.reset();
        mainQueue_.reset();
        application_.reset();
    }

    std::shared_ptr<Queue> mainQueue() const override { return mainQueue_; }
    void run() override { mainQueue_->run(); }
    void stop() override { mainQueue_->stop(); }
    // Qt's own answer opens a new session bus connection each time, so this one asks what Qt's item uses, on
    // the connection that is there. Qt picks the StatusNotifierItem once, at its first item, when a watcher
    // is there; otherwise, on X11, it docks into whatever XEmbed tray comes.
    bool trayAvailable() const override {
        if (statusNotifierAtStart_) {
            auto bus = QDBusConnection::sessionBus();
            return bus.isConnected() && bus.interface() &&
                   bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
        }
        return trayWatch_->xEmbedTrayRunning();
    }
    void watchTray(std::function<void()> changed) override { trayWatch_->setChanged(std::move(changed)); }
    std::unique_ptr<QtPanel> makePanel() override { return makeWidgetPanel(); }
    std::unique_ptr<QtTrayItem> makeTrayItem(QtTrayItem::Activated activated) override {
        return std::make_unique<SystemTrayItem>(std::move(activated));
    }
    std::unique_ptr<QtApprovalPrompt> makePrompt() override { return std::make_unique<DialogPrompt>(); }
    void askQuestion(const std::string& title, const std::string& text, const std::string& defaultButton,
                     const std::string& otherButton,
                     std::function<void(bool defaultChosen)> answer) override {
        askQuestionModal(title, text, defaultButton, otherButton, std::move(answer));
    }
    void askToConfirm(const std::string& title, const std::string& text, const std::string& action,
                      const std::string& cancel, std::function<void(bool confirmed)> answer) override {
        askToConfirmModal(title, text, action, cancel, std::move(answer));
    }
    void showWarning(const std::string& title, const std::string& text,
                     std::function<void()> closed) override {
        showWarningModal(title, text, std::move(closed));
    }

  private:
    int argc_ = 1;
    std::vector<char*> argv_;
    std::string platformOption_;
    std::string platformName_;
    std::unique_ptr<QApplication> application_;
    std::shared_ptr<QtMainQueue> mainQueue_;
    bool statusNotifierAtStart_ = false;  // Qt's tray items are StatusNotifierItems
    std::unique_ptr<TrayWatch> trayWatch_;
};
}  // namespace

std::unique_ptr<QtDesktop> makeQtDesktop(int argc, char** argv) {
    std::string platform;
    if (!QApplication::instance()) {
        const auto chosen = choosePlatform();
        if (!chosen) return nullptr;
        platform = *chosen;
    }
    return std::make_unique<WidgetsDesktop>(argc, argv, platform);
}

}  // namespace tovelo
