// The desktop front end's widgets on the offscreen platform, driven through the real server's observables on
// the manual scheduler: the panel's rows, every control's operation, the QR code as a scanner reads it, and
// the approval question.
#include "ui/desktop/desktop_front_end.hpp"
#include "ui/qt/qt_look.hpp"
#include "ui/qt/qt_main_queue.hpp"
#include "ui/qt/qt_toolkit.hpp"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "../server/test_phone.hpp"
#include "support/lifecycle_harness.hpp"
#include "test_toolkit.hpp"
#include "ui/panel/panel_model.hpp"

namespace tovelo {
namespace {

using namespace tovelo::testing;

QWidget* panelWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("toveloPanel")) return w;
    return nullptr;
}

QMessageBox* confirmQuestion() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("confirmQuestion") && w->isVisible())
            return qobject_cast<QMessageBox*>(w);
    return nullptr;
}

QDialog* questionDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("approvalQuestion") && w->isVisible())
            return qobject_cast<QDialog*>(w);
    return nullptr;
}

// The panel's rows top to bottom, as its column lays them out.
std::vector<QWidget*> panelRows() {
    std::vector<QWidget*> rows;
    QWidget* panel = panelWindow();
    auto* scroll = panel ? panel->findChild<QScrollArea*>(QStringLiteral("panelScroll")) : nullptr;
    if (!scroll || !scroll->widget() || !scroll->widget()->layout()) return rows;
    QLayout* column = scroll->widget()->layout();
    for (int i = 0; i < column->count(); ++i)
        if (QWidget* row = column->itemAt(i)->widget()) rows.push_back(row);
    return rows;
}

// The panel's texts in drawing order: labels, buttons and switches of the rows on show.
std::vector<std::string> panelTexts() {
    std::vector<std::string> texts;
    QWidget* panel = panelWindow();
    for (QWidget* row : panelRows()) {
        std::vector<QWidget*> parts{row};
        for (QWidget* w : row->findChildren<QWidget*>()) parts.push_back(w);
        for (QWidget* w : parts) {
            if (!w->isVisibleTo(panel)) continue;
            if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty())
                texts.push_back(label->text().toStdString());
            else if (auto* line = qobject_cast<QLineEdit*>(w))
                texts.push_back(line->text().toStdString());
            else if (auto* button = qobject_cast<QAbstractButton*>(w))
                texts.push_back("[" + button->text().toStdString() + "]");
        }
    }
    return texts;
}

template <class Widget = QAbstractButton>
Widget* control(const std::string& text, QWidget* within = nullptr) {
    QWidget* root = within ? within : panelWindow();
    if (!root) return nullptr;
    for (auto* w : root->findChildren<Widget*>())
        if (w->isVisibleTo(root) && w->text().toStdString() == text) return w;
    return nullptr;
}

bool follows(const std::vector<std::string>& texts, const std::vector<std::string>& run) {
    return std::search(texts.begin(), texts.end(), run.begin(), run.end()) != texts.end();
}

bool has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

struct DesktopHarness {
    std::shared_ptr<ForwardingDialog> dialog = std::make_shared<ForwardingDialog>();
    Harness h;
    std::shared_ptr<DesktopFrontEnd> frontEnd;
    int quits = 0;

    explicit DesktopHarness(bool runningFromDownload = false) : h(runningFromDownload, {}, dialog) {
        frontEnd = std::make_shared<DesktopFrontEnd>(h.scheduler->queues().main, *toolkit(), false);
        dialog->target = frontEnd;
        frontEnd->attach(h.server, h.lifecycle, TransportStatus::create(h.scheduler->queues().main));
        frontEnd->setQuitHandler([this] { ++quits; });
        h.permission->setOpenSettingsHandler([this] { frontEnd->showPermissionHelp(); });
        settle();
    }
    ~DesktopHarness() {
        frontEnd.reset();
        QApplication::processEvents();
    }
    void settle() {
        h.scheduler->runUntilIdle();
        QApplication::processEvents();
        h.scheduler->runUntilIdle();
    }
    // The question on screen has been there long enough to be allowed.
    void waitForAllow() {
        h.scheduler->advance(allowDelaySeconds);
        settle();
    }
    void click(const std::string& text) {
        auto* button = control(text);
        ASSERT_NE(button, nullptr) << "no control " << text;
        button->click();
        settle();
    }
    // A phone that connects through the server and asks for the question.
    struct Phone {
        std::shared_ptr<test::TestPhone> phone;
        std::shared_ptr<ClientSession> session;
    };
    Phone askingPhone(const std::string& name, uint8_t seed) {
        Phone p{std::make_shared<test::TestPhone>(Uuid::fromRandomBytes({seed}), name), nullptr};
        h.serverQueue->async([&] {
            // Closing ends the connection, which the transport then reports gone.
            auto session = std::make_shared<std::weak_ptr<ClientSession>>();
            p.session = h.server->makeSession(
                ClientSession::Transport::wifi, [phone = p.phone](ByteView bytes) { phone->receive(bytes); },
                [this, session] {
                    h.serverQueue->async([this, session] {
                        if (auto live = session->lock()) h.server->removeSession(live);
                    });
                });
            *session = p.session;
            h.server->addSession(p.session);
        });
        settle();
        const std::vector<std::function<Bytes()>> frames = {[&] { return p.phone->hello(); },
                                                            [&] { return p.phone->nonce(); },
                                                            [&] { return p.phone->needsPairing(); }};
        for (const auto& next : frames) {
            h.serverQueue->async([&] { h.server->receiveBytes(next(), p.session); });
            settle();
        }
        return p;
    }
};

SessionSnapshot snapshot(std::string name, ClientSession::State state, ClientSession::Transport transport,
                         std::optional<Uuid> clientID = std::nullopt, uint8_t seed = 1) {
    SessionSnapshot s;
    s.id = Uuid::fromRandomBytes({seed, 42});
    s.name = std::move(name);
    s.state = state;
    s.transport = transport;
    s.clientID = clientID;
    return s;
}

TEST(DesktopPanel, RowsFollowTheServerState) {
    DesktopHarness f;
    auto texts = panelTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "Tovelo Receiver");
    EXPECT_EQ(texts[1], "Visible to phones as “\u2068Desk\u2069”");
    EXPECT_TRUE(
        follows(texts, {"Phones",
                        "Open Tovelo on your iPhone and choose “\u2068Desk\u2069”. You will be asked once to "
                        "allow it."}));
    EXPECT_TRUE(follows(
        texts, {"Add a phone", "Scan a code instead of confirming a dialog.", "[Show pairing code]"}));
    // Linux has no peer-to-peer link to switch on.
    EXPECT_FALSE(has(texts, "[Peer‑to‑peer Wi‑Fi (no router needed)]"));
    EXPECT_EQ(texts.back(), "[Quit Tovelo Receiver]");
    EXPECT_FALSE(has(texts, "Not installed"));

    // An approved phone with a connection shows once, as its session; the others as approved phones.
    const Uuid anna = Uuid::fromRandomBytes({1}), bob = Uuid::fromRandomBytes({2});
    f.h.approvals->approve(anna, "Anna", Bytes(32, 1));
    f.h.approvals->approve(bob, "Bob\x1b[2J", Bytes(32, 2));
    f.h.server->approvedPhones.set(f.h.approvals->load());
    f.h.server->sessions.set(
        {snapshot("Anna", ClientSession::State::approved, ClientSession::Transport::wifi, anna, 1),
         snapshot("Cleo", ClientSession::State::handshake, ClientSession::Transport::bluetooth, std::nullopt,
                  2),
         snapshot("Dan", ClientSession::State::pending, ClientSession::Transport::wifi, std::nullopt, 3)});
    f.h.server->linkHealth.set(LinkHealth{3, 1250, std::nullopt, true, false, true});
    f.settle();
    texts = panelTexts();
    EXPECT_TRUE(
        follows(texts, {"Phones", "Anna", "Connected via Wi‑Fi", "[Disconnect]", "Cleo",
                        "Connecting via Bluetooth…", "[Disconnect]", "Dan", "Waiting for your approval…",
                        "[Disconnect]", "Bob\uFFFD[2J", "Approved · not connected", "[Forget]"}));
    EXPECT_FALSE(
        has(texts,
            "Open Tovelo on your iPhone and choose “\u2068Desk\u2069”. You will be asked once to allow it."));
    EXPECT_TRUE(follows(texts, {"Pointer link",
                                "Pausing: 3 pauses in the last minute, the longest 1.2 s. The phone and this "
                                "computer are quick; the Wi‑Fi between them is stalling."}));
    EXPECT_TRUE(
        has(texts,
            "• This computer is on the 2.4 GHz band (), which is crowded and shared with Bluetooth. If "
            "your network has a separate 5 GHz name, join it. If it is one name for both bands, turning "
            "Wi‑Fi off and on usually re-joins on 5 GHz; splitting the bands in the router's settings "
            "makes it stick."));

    // One pause and nothing else to say: no pointer link block.
    f.h.server->linkHealth.set(LinkHealth{1, 100, std::nullopt, false, false, false});
    f.settle();
    EXPECT_FALSE(has(panelTexts(), "Pointer link"));
}

// Names come from phones before anyone is asked: whatever they look like, they are shown as they are. As
// markup they could load pictures from any file (a device that never ends among them), stretch the panel
// or dress a phone up as a trusted one.
TEST(DesktopPanel, NamesThatLookLikeMarkupShowAsTheyAreAndOpenNoFile) {
    // A short path: a name is cut at 40 columns.
    QTemporaryDir dir(QStringLiteral("/tmp/tvXXXXXX"));
    const QString marker = dir.filePath(QStringLiteral("m"));
    QImage(8, 8, QImage::Format_RGB32).save(marker, "PNG");
    // Anything that reads the marker file (or looks for another in its folder) from here on is seen.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().toLocal8Bit().constData(), IN_OPEN | IN_ACCESS), 0);

    const std::vector<std::string> names = {"<img src=" + marker.toStdString() + ">", "<b>x</b>",
                                            "<h1>HUGE</h1>", "<img height=30000 src=x>",
                                            "<font color=green size=5>Anna ✓</font>"};
    DesktopHarness f;
    std::vector<SessionSnapshot> sessions;
    for (std::size_t i = 0; i < names.size(); ++i)
        sessions.push_back(snapshot(names[i],
                                    i % 2 ? ClientSession::State::pending : ClientSession::State::handshake,
                                    ClientSession::Transport::wifi, std::nullopt, uint8_t(i + 1)));
    f.h.server->sessions.set(sessions);
    const Uuid known = Uuid::fromRandomBytes({9});
    f.h.approvals->approve(known, "<img src=" + marker.toStdString() + "><b>Known</b>", Bytes(32, 9));
    f.h.server->approvedPhones.set(f.h.approvals->load());
    f.settle();

    QWidget* panel = panelWindow();
    ASSERT_NE(panel, nullptr);
    panel->show();
    ASSERT_FALSE(panel->grab().isNull());
    const auto texts = panelTexts();
    for (const auto& name : names) EXPECT_TRUE(has(texts, name)) << name;
    EXPECT_TRUE(has(texts, "<img src=" + marker.toStdString() + "><b>Known</b>"));
    for (auto* label : panel->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    EXPECT_LT(panel->height(), 2000) << "no name stretches the panel";

    // The move's alerts carry the system's words and paths, which may look like markup too.
    f.frontEnd->showAlert("<img src=" + marker.toStdString() + ">", "<b>" + marker.toStdString() + "</b>");
    f.settle();
    QMessageBox* alert = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) alert = box;
    ASSERT_NE(alert, nullptr);
    ASSERT_FALSE(alert->grab().isNull());
    std::vector<std::string> alertTexts;
    for (auto* label : alert->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        alertTexts.push_back(label->text().toStdString());
    }
    EXPECT_TRUE(has(alertTexts, "<b>" + marker.toStdString() + "</b>"));
    alert->close();
    f.settle();

    char events[4096];
    const ssize_t read = ::read(watch, events, sizeof events);
    EXPECT_LT(read, 0) << "a name opened the marker file";
    ::close(watch);
}

TEST(DesktopPanel, DownloadedCopyShowsTheMoveRowAndCannotOpenAtLogin) {
    DesktopHarness f(true);
    int moves = 0;
    f.frontEnd->setMoveToApplications([&] { ++moves; });
    f.settle();
    const auto texts = panelTexts();
    EXPECT_TRUE(follows(
        texts,
        {"Not installed", "Running from the download, so it won’t open again after the computer restarts.",
         "[Install in ~/.local]"}));
    auto* openAtLogin = control<QCheckBox>("Open at login");
    ASSERT_NE(openAtLogin, nullptr);
    EXPECT_FALSE(openAtLogin->isEnabled());
    f.click("Install in ~/.local");
    EXPECT_EQ(moves, 1);

    // The launch question: moving is the default answer, Escape is "Not Now".
    for (const bool accept : {true, false}) {
        std::vector<bool> answers;
        f.frontEnd->askToMove([&](bool accepted) { answers.push_back(accepted); });
        QWidget* question = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("moveQuestion") && w->isVisible()) question = w;
        ASSERT_NE(question, nullptr);
        auto* move = control<QPushButton>("Install in ~/.local", question);
        ASSERT_NE(move, nullptr);
        EXPECT_TRUE(move->isDefault());
        if (accept)
            move->click();
        else
            QTest::keyClick(question, Qt::Key_Escape);
        f.settle();
        EXPECT_EQ(answers, std::vector<bool>{accept});
    }
}

TEST(DesktopPanel, EveryControlReachesItsOperation) {
    DesktopHarness f;
    const Uuid anna = Uuid::fromRandomBytes({1});
    f.h.approvals->approve(anna, "Anna", Bytes(32, 1));
    f.h.server->approvedPhones.set(f.h.approvals->load());
    f.settle();

    const bool wasOpenAtLogin = f.h.server->openAtLogin.get();
    f.click("Open at login");
    EXPECT_NE(f.h.server->openAtLogin.get(), wasOpenAtLogin);

    // Forgetting asks first; Escape, or Enter on the default, keeps the phone.
    for (const bool escape : {true, false}) {
        f.click("Forget");
        QMessageBox* ask = confirmQuestion();
        ASSERT_NE(ask, nullptr) << "Forget asks first";
        EXPECT_EQ(ask->text().toStdString(), "Forget “Anna”?");
        QTest::keyClick(ask, escape ? Qt::Key_Escape : Qt::Key_Return);
        f.settle();
        EXPECT_EQ(confirmQuestion(), nullptr);
        EXPECT_EQ(f.h.approvals->load().size(), 1u);
    }
    f.click("Forget");
    ASSERT_NE(confirmQuestion(), nullptr);
    control("Forget", confirmQuestion())->click();
    f.settle();
    EXPECT_TRUE(f.h.approvals->load().empty());

    f.click("Show pairing code");
    ASSERT_TRUE(f.h.server->pairingLink.get());
    EXPECT_TRUE(has(panelTexts(), "Scan to connect"));
    EXPECT_TRUE(has(panelTexts(), f.h.server->pairingLink.get()->url()));
    f.click("Hide code");
    EXPECT_FALSE(f.h.server->pairingLink.get());
    EXPECT_TRUE(has(panelTexts(), "Add a phone"));

    f.h.canPost = false;
    f.h.server->inputAllowed.set(false);
    f.settle();
    const int checks = f.h.checks;
    f.click("How to Allow Input");
    EXPECT_GT(f.h.checks, checks);
    EXPECT_TRUE(has(panelTexts(), permissionHelpText));
    // The steps take the button's place: no button is left that would do nothing.
    EXPECT_FALSE(has(panelTexts(), "[How to Allow Input]"));
    const int checksBeforeReset = f.h.checks;
    EXPECT_FALSE(has(panelTexts(), "Checked again: input still can’t be posted here."));
    f.click("Check Again");
    EXPECT_GT(f.h.checks, checksBeforeReset);
    EXPECT_TRUE(has(panelTexts(), "Checked again: input still can’t be posted here."));

    auto phone = f.askingPhone("Eve", 9);
    QDialog* question = questionDialog();
    ASSERT_NE(question, nullptr);
    f.waitForAllow();
    control("Allow", question)->click();
    f.settle();
    f.click("Disconnect");
    EXPECT_TRUE(f.h.server->sessions.get().empty());

    f.click("Quit Tovelo Receiver");
    EXPECT_EQ(f.quits, 1);
    panelWindow()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panelWindow(), 2000));
    QTest::keyClick(panelWindow(), Qt::Key_Q, Qt::ControlModifier);
    f.settle();
    EXPECT_EQ(f.quits, 2) << "Ctrl+Q quits too";
}

// The row that names a phone (or says another text), and a button in it.
QWidget* rowWith(const std::string& text) {
    for (QWidget* row : panelRows())
        for (auto* label : row->findChildren<QLabel*>())
            if (label->text().toStdString() == text) return row;
    return nullptr;
}

// Phones enough to fill a panel: two connected, two approved and away.
void fourPhones(DesktopHarness& f) {
    const Uuid anna = Uuid::fromRandomBytes({1}), bob = Uuid::fromRandomBytes({2}),
               cleo = Uuid::fromRandomBytes({3}), dan = Uuid::fromRandomBytes({4});
    f.h.approvals->approve(anna, "Anna", Bytes(32, 1));
    f.h.approvals->approve(bob, "Bob", Bytes(32, 2));
    f.h.approvals->approve(cleo, "Cleo", Bytes(32, 3));
    f.h.approvals->approve(dan, "Dan", Bytes(32, 4));
    f.h.server->approvedPhones.set(f.h.approvals->load());
    f.h.server->sessions.set(
        {snapshot("Anna", ClientSession::State::approved, ClientSession::Transport::wifi, anna, 1),
         snapshot("Bob", ClientSession::State::approved, ClientSession::Transport::bluetooth, bob, 2)});
    f.settle();
}

// On a 1366×768 screen, with the pairing code and four phones shown, the panel stays on the screen as a
// window and as the popup of a tray at the top or the bottom, keeps beside the item when it changes size,
// and scrolls to its last row.
TEST(DesktopPanel, FitsTheScreenBesideItsTrayItemAndScrollsToTheLastRow) {
    DesktopHarness f;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area, QRect(0, 0, 1366, 768)) << "main() gives the offscreen platform a 1366×768 screen";
    fourPhones(f);
    f.click("Show pairing code");
    QWidget* panel = panelWindow();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_TRUE(area.contains(panel->frameGeometry()))
        << "window at " << panel->frameGeometry().y() << "+" << panel->frameGeometry().height();

    auto* scroll = panel->findChild<QScrollArea*>(QStringLiteral("panelScroll"));
    ASSERT_NE(scroll, nullptr);
    QWidget* last = panelRows().back();
    scroll->ensureWidgetVisible(last, 0, 0);
    QApplication::processEvents();
    const QRect lastOnScreen(last->mapToGlobal(QPoint(0, 0)), last->size());
    EXPECT_TRUE(QRect(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size())
                    .contains(lastOnScreen))
        << "the last row cannot be scrolled into view";

    const struct {
        QRect item;
        bool above;
    } trays[] = {{QRect(1300, 744, 24, 24), true}, {QRect(1300, 0, 24, 24), false}};
    for (const auto& tray : trays) {
        f.frontEnd->openPanel(tray.item.x(), tray.item.y(), tray.item.width(), tray.item.height());
        f.settle();
        auto besideTheItem = [&](const char* when) {
            const QRect at = panel->frameGeometry();
            EXPECT_TRUE(area.contains(at)) << when << ": at " << at.y() << "+" << at.height();
            EXPECT_FALSE(at.intersects(tray.item)) << when << ": over the item";
            const int gap = tray.above ? tray.item.top() - at.bottom() : at.top() - tray.item.bottom();
            EXPECT_TRUE(gap > 0 && gap < 12) << when << ": " << gap << " px from the item";
        };
        besideTheItem("with the code");
        // Shorter without the code: it moves to stay beside the item instead of floating off it.
        f.click("Hide code");
        besideTheItem("without the code");
        f.click("Show pairing code");
        besideTheItem("with the code again");
    }
}

// A change elsewhere in the panel leaves the focus where the user put it; a control redrawn by its own change
// keeps it too.
TEST(DesktopPanel, FocusStaysOnItsControlAcrossChanges) {
    DesktopHarness f;
    fourPhones(f);
    QWidget* panel = panelWindow();
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel, 2000));
    QWidget* danRow = rowWith("Dan");
    ASSERT_NE(danRow, nullptr);
    auto* forgetDan = danRow->findChild<QPushButton*>();
    ASSERT_NE(forgetDan, nullptr);
    forgetDan->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), forgetDan);

    // Another phone comes asking, one goes away, the link starts pausing.
    f.h.server->sessions.set(
        {snapshot("Anna", ClientSession::State::approved, ClientSession::Transport::wifi,
                  Uuid::fromRandomBytes({1}), 1),
         snapshot("Eve", ClientSession::State::pending, ClientSession::Transport::wifi, std::nullopt, 5)});
    f.h.server->linkHealth.set(LinkHealth{3, 1250, std::nullopt, true, false, true});
    f.settle();
    EXPECT_EQ(QApplication::focusWidget(), forgetDan) << "the focus left Dan's Forget";

    // A switch toggled with Space is redrawn in its new state, and the focus goes with it.
    auto* openAtLogin = control<QCheckBox>("Open at login");
    ASSERT_NE(openAtLogin, nullptr);
    openAtLogin->setFocus();
    const bool was = f.h.server->openAtLogin.get();
    QTest::keyClick(openAtLogin, Qt::Key_Space);
    f.settle();
    ASSERT_NE(f.h.server->openAtLogin.get(), was);
    auto* focused = qobject_cast<QCheckBox*>(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr) << "the focus left the switch";
    EXPECT_EQ(focused->text().toStdString(), "Open at login");
    EXPECT_EQ(focused->isChecked(), f.h.server->openAtLogin.get());
}

// A second start asks for the panel: a minimised window comes back, and a closed popup opens as a window
// (the request did not come from the tray item, so it is not placed beside it).
TEST(DesktopPanel, PresentBringsThePanelBackAsAWindow) {
    DesktopHarness f;
    QWidget* panel = panelWindow();
    ASSERT_NE(panel, nullptr);
    panel->showMinimized();
    f.settle();
    f.frontEnd->present();
    f.settle();
    EXPECT_TRUE(f.frontEnd->panel().isOpen());
    EXPECT_FALSE(panel->isMinimized()) << "still minimised";

    f.frontEnd->openPanel(1300, 0, 24, 24);
    f.frontEnd->panel().close();
    f.settle();
    f.frontEnd->present();
    f.settle();
    EXPECT_TRUE(f.frontEnd->panel().isOpen());
    EXPECT_FALSE(panel->windowFlags() & Qt::FramelessWindowHint) << "opened as a popup";
}

// Enter does what Space does to the focused control; Escape puts the panel away, as a popup and as a window.
TEST(DesktopPanel, EnterPressesTheFocusedButtonAndEscapeClosesThePanel) {
    DesktopHarness f;
    QWidget* panel = panelWindow();
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel, 2000));
    auto* show = control("Show pairing code");
    ASSERT_NE(show, nullptr);
    show->setFocus();
    QTest::keyClick(show, Qt::Key_Return);
    f.settle();
    EXPECT_TRUE(f.h.server->pairingLink.get()) << "Enter did not press the focused button";

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    f.settle();
    EXPECT_TRUE(panel->isMinimized()) << "without a tray Escape minimises the window, the only way back";

    f.frontEnd->openPanel(1300, 0, 24, 24);
    f.settle();
    ASSERT_TRUE(f.frontEnd->panel().isOpen());
    QTest::keyClick(panel, Qt::Key_Escape);
    f.settle();
    EXPECT_FALSE(f.frontEnd->panel().isOpen());
}

TEST(DesktopPanel, PairingCodeScansAsExactlyThePairingLink) {
    if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg is not installed";
    DesktopHarness f;
    f.click("Show pairing code");
    ASSERT_TRUE(f.h.server->pairingLink.get());
    const std::string url = f.h.server->pairingLink.get()->url();
    QLabel* code = panelWindow()->findChild<QLabel*>(QStringLiteral("pairingCode"));
    ASSERT_NE(code, nullptr);
    const QPixmap pixmap = code->pixmap();
    ASSERT_FALSE(pixmap.isNull());
    // Whole device pixels per module, black and white only: no smoothing.
    const QImage image = pixmap.toImage();
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            const QRgb px = image.pixel(x, y);
            ASSERT_TRUE(px == qRgb(0, 0, 0) || px == qRgb(255, 255, 255));
        }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("code.png"));
    ASSERT_TRUE(pixmap.save(file));
    const std::string command = "zbarimg --quiet --raw '" + file.toStdString() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string read;
    char buffer[512];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) read.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(read, url + "\n");
}

TEST(DesktopQuestion, AllowReachesTheServerOnceAndEscapeDeclines) {
    DesktopHarness f;
    auto anna = f.askingPhone("Anna\u202E\n", 1);
    QDialog* question = questionDialog();
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->isModal());
    auto* title = question->findChild<QLabel*>(QStringLiteral("questionTitle"));
    EXPECT_EQ(title->text().toStdString(), "Allow “\u2068Anna\uFFFD \u2069” to control this computer?");
    EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("questionCode"))->text().toStdString(),
              anna.phone->channel->sasCode());
    auto* refuse = question->findChild<QPushButton*>(QStringLiteral("refuseButton"));
    EXPECT_TRUE(refuse->isDefault()) << "the safe answer is the default";
    EXPECT_EQ(refuse->text().toStdString(), "Don’t Allow");

    auto* allow = question->findChild<QPushButton*>(QStringLiteral("allowButton"));
    f.waitForAllow();
    allow->click();
    allow->click();
    f.settle();
    EXPECT_EQ(anna.session->state, ClientSession::State::approved);
    EXPECT_EQ(f.h.approvals->load().size(), 1u);
    EXPECT_EQ(questionDialog(), nullptr);

    auto bob = f.askingPhone("Bob", 2);
    question = questionDialog();
    ASSERT_NE(question, nullptr);
    QTest::keyClick(question, Qt::Key_Escape);
    f.settle();
    EXPECT_EQ(questionDialog(), nullptr);
    EXPECT_EQ(f.h.approvals->load().size(), 1u);
    EXPECT_TRUE(f.h.server->liveSessions().size() <= 1u) << "the refused phone is let go";
}

// With "Allow" focused, Enter still answers "Don’t Allow", and "Allow" does not take the default's mark; the
// question keeps its own size, so that a tiling compositor floats it.
TEST(DesktopQuestion, EnterRefusesEvenWithAllowFocusedAndTheQuestionHasAFixedSize) {
    DesktopHarness f;
    auto anna = f.askingPhone("Anna", 1);
    QDialog* question = questionDialog();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->minimumSize(), question->maximumSize()) << "a resizable question is tiled";
    f.waitForAllow();
    auto* allow = question->findChild<QPushButton*>(QStringLiteral("allowButton"));
    auto* refuse = question->findChild<QPushButton*>(QStringLiteral("refuseButton"));
    question->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(question, 2000));
    allow->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), allow);
    EXPECT_FALSE(allow->isDefault());
    EXPECT_TRUE(refuse->isDefault()) << "the default's mark left the safe answer";
    EXPECT_FALSE(allow->icon().isNull()) << "Allow has no weight of its own";
    QTest::keyClick(allow, Qt::Key_Return);
    f.settle();
    EXPECT_EQ(questionDialog(), nullptr);
    EXPECT_NE(anna.session->state, ClientSession::State::approved);
    EXPECT_TRUE(f.h.approvals->load().empty());
}

TEST(DesktopQuestion, OneAtATimeInOrderAndAGonePhoneTakesItsQuestionAway) {
    DesktopHarness f;
    auto anna = f.askingPhone("Anna", 1);
    auto bob = f.askingPhone("Bob", 2);
    auto title = [] {
        QDialog* q = questionDialog();
        return q ? q->findChild<QLabel*>(QStringLiteral("questionTitle"))->text().toStdString()
                 : std::string();
    };
    // Where it stands says more follow, and follows the queue as it grows and shrinks.
    auto place = [] {
        QDialog* q = questionDialog();
        auto* label = q ? q->findChild<QLabel*>(QStringLiteral("questionPlace")) : nullptr;
        return label && label->isVisible() ? label->text().toStdString() : std::string();
    };
    EXPECT_EQ(title(), "Allow “\u2068Anna\u2069” to control this computer?");
    EXPECT_EQ(place(), "Question 1 of 2.");
    auto cleo = f.askingPhone("Cleo", 3);
    EXPECT_EQ(place(), "Question 1 of 3.");
    f.h.serverQueue->async([&] { f.h.server->removeSession(cleo.session); });
    f.settle();
    EXPECT_EQ(place(), "Question 1 of 2.");
    int shown = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        shown += w->objectName() == "approvalQuestion" && w->isVisible();
    EXPECT_EQ(shown, 1);

    // Anna's phone goes away: her question closes and Bob's comes up.
    f.h.serverQueue->async([&] { f.h.server->removeSession(anna.session); });
    f.settle();
    EXPECT_EQ(title(), "Allow “\u2068Bob\u2069” to control this computer?");
    EXPECT_EQ(place(), "");
    f.waitForAllow();
    control("Allow", questionDialog())->click();
    f.settle();
    EXPECT_EQ(bob.session->state, ClientSession::State::approved);
    EXPECT_EQ(title(), "");
}

// A question cannot be allowed before it has been on screen for a second: neither by a click meant for
// what was under the pointer, nor by the second click of a double click that answered the question before.
TEST(DesktopQuestion, AllowWaitsASecondOnScreenForEveryQuestion) {
    DesktopHarness f;
    auto anna = f.askingPhone("Anna", 1);
    auto bob = f.askingPhone("Bob", 2);
    auto allow = [] {
        QDialog* q = questionDialog();
        return q ? q->findChild<QPushButton*>(QStringLiteral("allowButton")) : nullptr;
    };
    ASSERT_NE(allow(), nullptr);
    EXPECT_FALSE(allow()->isEnabled());
    allow()->click();
    f.settle();
    EXPECT_EQ(anna.session->state, ClientSession::State::pending) << "a click at once allows nothing";
    f.h.scheduler->advance(allowDelaySeconds * 0.9);
    f.settle();
    EXPECT_FALSE(allow()->isEnabled());
    f.h.scheduler->advance(allowDelaySeconds * 0.1);
    f.settle();
    ASSERT_TRUE(allow()->isEnabled());

    // A double click: the first allows Anna, the second lands on Bob's question, which came up in its place.
    allow()->click();
    f.settle();
    EXPECT_EQ(anna.session->state, ClientSession::State::approved);
    ASSERT_NE(allow(), nullptr);
    EXPECT_FALSE(allow()->isEnabled());
    allow()->click();
    f.settle();
    EXPECT_EQ(bob.session->state, ClientSession::State::pending);

    // A question that came up when the one before was taken away waits its own second, not what was left of
    // the one before's.
    auto cleo = f.askingPhone("Cleo", 3);
    f.waitForAllow();
    QTest::keyClick(questionDialog(), Qt::Key_Escape);  // Bob refused: Cleo's question comes up
    f.settle();
    f.h.scheduler->advance(allowDelaySeconds / 2);
    f.settle();
    auto dan = f.askingPhone("Dan", 4);
    f.h.serverQueue->async([&] { f.h.server->removeSession(cleo.session); });
    f.settle();
    EXPECT_EQ(questionDialog()->findChild<QLabel*>(QStringLiteral("questionTitle"))->text().toStdString(),
              "Allow “\u2068Dan\u2069” to control this computer?");
    f.h.scheduler->advance(allowDelaySeconds / 2);  // Cleo's second is over, Dan's is not
    f.settle();
    EXPECT_FALSE(allow()->isEnabled());
    f.h.scheduler->advance(allowDelaySeconds / 2);
    f.settle();
    EXPECT_TRUE(allow()->isEnabled());
    allow()->click();
    f.settle();
    EXPECT_EQ(dan.session->state, ClientSession::State::approved);
}

double luminance(QColor c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The tray symbol at 16 px, on a light and on a dark theme: it stands out from the theme's background, and a
// connected phone changes its outline, not only its fill. Hosts that recolour find it by its symbolic name.
TEST(TrayIcon, StandsOutOnLightAndDarkThemesAndTellsConnectedApartBySilhouette) {
    const QPalette original = QApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    for (const QPalette& palette : {original, dark}) {
        QApplication::setPalette(palette);
        const QColor background = palette.color(QPalette::Window);
        QRect outlines[2];
        for (const bool connected : {false, true}) {
            const QIcon icon = trayIcon(connected);
            EXPECT_EQ(icon.name().toStdString(),
                      connected ? "org.tovelo.receiver-connected-symbolic" : "org.tovelo.receiver-symbolic");
            const QImage image =
                icon.pixmap(QSize(16, 16), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(image.size(), QSize(16, 16));
            double best = 1;
            QRect& box = outlines[connected];
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const QColor px = image.pixelColor(x, y);
                    if (px.alpha() < 200) continue;
                    best = std::max(best, contrast(px, background));
                    box |= QRect(x, y, 1, 1);
                }
            EXPECT_GE(best, 4.5) << (connected ? "connected" : "idle") << " on window colour "
                                 << background.name().toStdString();
        }
        EXPECT_NE(outlines[0], outlines[1]) << "connected only fills the same outline";
    }
    QApplication::setPalette(original);
}

// The popup beside the tray item is frameless: its own 1 px edge keeps it apart from what lies beneath. The
// window has the window manager's frame instead.
TEST(DesktopPanel, ThePopupHasAVisibleEdge) {
    DesktopHarness f;
    QWidget* panel = panelWindow();
    ASSERT_NE(panel, nullptr);
    const QColor background = panel->palette().color(QPalette::Window);
    auto leftEdge = [&] {
        const QImage drawn = panel->grab().toImage();
        return drawn.pixelColor(0, drawn.height() / 2);
    };
    EXPECT_LT(contrast(leftEdge(), background), 1.1) << "the window draws an edge of its own";
    f.frontEnd->openPanel(1300, 0, 24, 24);
    f.settle();
    EXPECT_GE(contrast(leftEdge(), background), 3.0) << "the popup's edge cannot be told from its background";
}

// "Copy" puts the pairing link on the clipboard and says "Copied" for two seconds; a second copy meanwhile
// starts the two seconds again.
TEST(DesktopPanel, CopySaysCopiedForTwoSeconds) {
    DesktopHarness f;
    f.click("Show pairing code");
    ASSERT_TRUE(f.h.server->pairingLink.get());
    const std::string url = f.h.server->pairingLink.get()->url();
    // The row is drawn anew with the button's new title; the old one may linger, hidden, until deleted.
    auto copyButton = []() -> QPushButton* {
        for (auto* button : panelWindow()->findChildren<QPushButton*>(QStringLiteral("copyPairingLink")))
            if (button->isVisibleTo(panelWindow())) return button;
        return nullptr;
    };
    ASSERT_NE(copyButton(), nullptr);
    EXPECT_EQ(copyButton()->text().toStdString(), "Copy");
    copyButton()->click();
    f.settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), url);
    EXPECT_EQ(copyButton()->text().toStdString(), "Copied");
    f.h.scheduler->advance(copiedFeedbackSeconds / 2);
    f.settle();
    copyButton()->click();
    f.settle();
    f.h.scheduler->advance(copiedFeedbackSeconds * 0.75);
    f.settle();
    EXPECT_EQ(copyButton()->text().toStdString(), "Copied") << "the second copy's two seconds were cut short";
    f.h.scheduler->advance(copiedFeedbackSeconds * 0.25);
    f.settle();
    EXPECT_EQ(copyButton()->text().toStdString(), "Copy");
}

// The rows' glyphs are one set: the icon theme's symbolic icons when it has them all, drawn in the symbol's
// colour (or the text's), else every one of the bundled drawings, never a mix of the two.
TEST(PanelLook, GlyphsAreTheThemesWholeSetInTheirColoursOrAllTheBundledOnes) {
    const QString theme = QIcon::themeName();
    const QPalette original = QApplication::palette();
    const auto image = [](const QIcon& icon) { return icon.pixmap(QSize(16, 16), 1.0).toImage(); };
    // The colour of the glyph's most opaque pixel.
    const auto ink = [&](const QIcon& icon) {
        const QImage drawn = image(icon).convertToFormat(QImage::Format_ARGB32);
        QColor best(0, 0, 0, 0);
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (drawn.pixelColor(x, y).alpha() > best.alpha()) best = drawn.pixelColor(x, y);
        return best;
    };
    const QIcon bundledWarning(QStringLiteral(":/tovelo/warning.svg"));

    // A theme without these names (hicolor has none of them): the bundled drawings.
    QIcon::setThemeName(QStringLiteral("hicolor"));
    EXPECT_EQ(image(symbolIcon(PanelSymbol::warning)), image(bundledWarning));

    QIcon::setThemeName(QStringLiteral("Adwaita"));
    if (QIcon::hasThemeIcon(QStringLiteral("dialog-warning-symbolic"))) {
        EXPECT_NE(image(symbolIcon(PanelSymbol::warning)), image(bundledWarning)) << "not the theme's shape";
        EXPECT_EQ(ink(symbolIcon(PanelSymbol::warning)).rgb(), QColor(0xe6, 0x61, 0x00).rgb());
        EXPECT_EQ(ink(symbolIcon(PanelSymbol::inputAllowed)).rgb(), QColor(0x26, 0xa2, 0x69).rgb());
        // A neutral glyph takes the text's colour, so it stands out on a dark theme too.
        QPalette dark = original;
        dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
        dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        QApplication::setPalette(dark);
        EXPECT_EQ(ink(symbolIcon(PanelSymbol::phone)).rgb(), QColor(0xee, 0xee, 0xee).rgb());
    }
    QApplication::setPalette(original);
    QIcon::setThemeName(theme);
}

// Secondary text (the rows' captions) reads on the panel's background on a light and a dark theme, where the
// themes' disabled text colour, kept for disabled controls, does not.
TEST(PanelLook, SecondaryTextKeepsReadableContrastOnLightAndDarkThemes) {
    const QPalette original = QApplication::palette();
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    ASSERT_NE(fusion, nullptr);
    QPalette dark = fusion->standardPalette();
    dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x5c, 0x5c, 0x5c));
    const struct {
        const char* name;
        QPalette palette;
    } themes[] = {{"light", fusion->standardPalette()}, {"dark", dark}};
    for (const auto& theme : themes) {
        SCOPED_TRACE(theme.name);
        QApplication::setPalette(theme.palette);
        const QColor background = theme.palette.color(QPalette::Window);
        const QColor text = theme.palette.color(QPalette::WindowText);
        EXPECT_LT(contrast(theme.palette.color(QPalette::Disabled, QPalette::WindowText), background), 4.5)
            << "the theme's disabled colour would do: this theme tests nothing";
        const QColor secondary = secondaryTextColor(theme.palette);
        EXPECT_GE(contrast(secondary, background), 4.5);
        EXPECT_LT(contrast(secondary, background), contrast(text, background)) << "no longer secondary";
        {
            DesktopHarness f;
            QWidget* panel = panelWindow();
            ASSERT_NE(panel, nullptr);
            int dimmed = 0;
            for (auto* label : panel->findChildren<QLabel*>()) {
                if (label->text().isEmpty()) continue;
                const QColor drawn = label->palette().color(QPalette::WindowText);
                EXPECT_GE(contrast(drawn, panel->palette().color(QPalette::Window)), 4.5)
                    << label->text().toStdString();
                dimmed += drawn != text;
            }
            EXPECT_GT(dimmed, 0) << "no secondary text in the panel";
        }
    }
    QApplication::setPalette(original);
}

// The main queue on Qt's event loop keeps the promises of every queue: order, the GUI thread, delays,
// repeating timers, and nothing after stop.
TEST(QtMainQueue, RunsBlocksInOrderOnTheGuiThreadUntilStopped) {
    auto main = QtMainQueue::make();
    std::vector<int> order;  // touched only on the GUI thread
    bool allOnMain = true;
    int ticks = 0;
    std::shared_ptr<TimerSource> timer;
    main->async([&] { order.push_back(1); });  // before run(): waits for it
    std::thread other([&] {
        main->sync([&] {
            allOnMain = allOnMain && main->isCurrent();
            order.push_back(2);
        });
        main->asyncAfter(0.02, [&] {
            allOnMain = allOnMain && main->isCurrent();
            order.push_back(3);
            timer = main->makeTimer(0, 0.005, 0, [&] {
                allOnMain = allOnMain && main->isCurrent();
                if (++ticks == 3) {
                    timer->cancel();
                    main->asyncAfter(0.02, [&] { main->stop(); });
                }
            });
            timer->resume();
        });
    });
    main->run();
    other.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ticks, 3) << "the timer stops when cancelled from its handler";
    EXPECT_TRUE(allOnMain);
    bool ranAfterStop = false;
    std::thread late([&] { main->sync([&] { ranAfterStop = true; }); });  // returns without a loop to run it
    late.join();
    main->async([&] { ranAfterStop = true; });
    QApplication::processEvents();
    EXPECT_FALSE(ranAfterStop);
}

}  // namespace
}  // namespace tovelo

int main(int argc, char** argv) {
    // Widgets without a display: the offscreen platform draws them all the same, and says what it cannot
    // do (raise a window) at every turn. Its one screen is a common laptop's, 1366×768.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    QTemporaryDir config;
    if (!platform || std::string(platform) == "offscreen") {
        const QString file = config.filePath(QStringLiteral("screens.json"));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly)) return 1;
        out.write(
            R"({"windowFrameMargins": false, "screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,
                      "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        out.close();
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + file.toStdString()).c_str(), 1);
    }
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtFatalMsg || type == QtCriticalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
