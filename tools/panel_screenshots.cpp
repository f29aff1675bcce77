// Draws the desktop panel and the approval question as the receiver does, for the README: the panel empty,
// with a connected phone and with the pairing code, and the question. Run by scripts/screenshots.sh under
// a private Xvfb; writes the PNG files into the folder it is given.
#include <QApplication>
#include <cstdio>
#include <string>

#include "protocol/pairing_link.hpp"
#include "transport/transport_status.hpp"
#include "ui/panel/panel_model.hpp"
#include "ui/qt/qt_toolkit.hpp"

namespace {

tovelo::PanelState baseState() {
    tovelo::PanelState s;
    s.computerName = "Desk";
    s.inputAllowed = true;
    s.wifi.state = tovelo::WifiStatus::State::ready;
    s.bluetooth.state = tovelo::BluetoothStatus::State::ready;
    return s;
}

bool shoot(tovelo::QtDesktop& desktop, const tovelo::PanelState& state, const std::string& path) {
    auto panel = desktop.makePanel();
    panel->show(tovelo::makePanelView(state));
    panel->openAsWindow();
    QApplication::processEvents();
    const bool saved = panel->saveImage(path);
    if (!saved) std::fprintf(stderr, "panel_screenshots: cannot write %s\n", path.c_str());
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    QApplication application(argc, argv);
    using namespace tovelo;
    auto desktop = makeQtDesktop(argc, argv);
    bool ok = true;

    ok &= shoot(*desktop, baseState(), folder + "/panel-empty.png");

    PanelState connected = baseState();
    SessionSnapshot session;
    session.name = "Anna’s iPhone";
    session.state = ClientSession::State::approved;
    session.clientID = Uuid::fromRandomBytes({1});
    connected.sessions = {session};
    connected.approvedPhones = {ApprovedPhone{*session.clientID, session.name, {}, {}},
                                ApprovedPhone{Uuid::fromRandomBytes({2}), "Ben’s iPhone", {}, {}}};
    connected.linkHealth = LinkHealth{0, 0, std::string("5 GHz, channel 36"), false, false, true};
    ok &= shoot(*desktop, connected, folder + "/panel-connected.png");

    PanelState pairing = baseState();
    pairing.pairingUrl =
        PairingLink{"Desk", Uuid::fromRandomBytes({3}), {"192.168.1.20"}, 47321, Bytes(16, 7)}.url();
    ok &= shoot(*desktop, pairing, folder + "/panel-pairing.png");

    auto prompt = desktop->makePrompt();
    const auto request = displayedQuestion(ApprovalRequest{.phoneName = "Anna’s iPhone", .code = "482 915"});
    prompt->ask({request.title, request.informativeText, request.code, request.allowButton,
                 request.refuseButton, questionPlaceText(1)},  // another phone waits behind it
                [](bool) {});
    prompt->enableAllow();  // as the question looks once it can be answered
    QApplication::processEvents();
    if (!prompt->saveImage(folder + "/approval-question.png")) {
        std::fprintf(stderr, "panel_screenshots: cannot write the question\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
