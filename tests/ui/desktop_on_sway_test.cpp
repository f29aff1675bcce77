// The approval question in a real tiling compositor (a private headless sway): a tiling compositor gives
// every ordinary window a tile, so a question that is one would fill the screen with the panel over its code.
// It must float at its own size, focused, above the panel window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sway_test_compositor.hpp"
#include "ui/panel/panel_model.hpp"
#include "ui/qt/qt_toolkit.hpp"

namespace tovelo {
namespace {

using testing::SwayTestCompositor;

struct Placed {
    bool floating = false;
    bool focused = false;
    int width = 0, height = 0;
};

// The window titled `title` in sway's tree, and whether it floats.
std::optional<Placed> find(const nlohmann::json& node, const std::string& title, bool floating) {
    if (node.value("name", std::string()) == title && node.contains("pid")) {
        const auto& rect = node.at("rect");
        return Placed{floating, node.value("focused", false), rect.value("width", 0),
                      rect.value("height", 0)};
    }
    for (const char* kind : {"nodes", "floating_nodes"}) {
        if (!node.contains(kind)) continue;
        for (const auto& child : node.at(kind))
            if (auto found = find(child, title, floating || std::string(kind) == "floating_nodes"))
                return found;
    }
    return std::nullopt;
}

bool qtWaylandInstalled() {
    for (const char* folder :
         {"/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms", "/usr/lib/qt6/plugins/platforms"})
        if (std::filesystem::exists(std::filesystem::path(folder) / "libqwayland-generic.so")) return true;
    return false;
}

TEST(DesktopOnSway, TheApprovalQuestionFloatsAtItsOwnSizeAboveThePanel) {
    if (!qtWaylandInstalled())
        GTEST_SKIP() << "Qt's Wayland platform is not installed (Debian package qt6-wayland)";
    std::string why;
    auto sway = SwayTestCompositor::start(why, 1366, 768);
    if (!sway) GTEST_SKIP() << why;
    for (const auto& [name, value] : sway->clientEnvironment()) setenv(name.c_str(), value.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "wayland", 1);
    unsetenv("DISPLAY");
    static char name[] = "tovelo-test";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    QApplication app(argc, argv);
    auto desktop = makeQtDesktop(argc, argv);
    ASSERT_TRUE(desktop);

    // The panel as a window, with the code shown, as it is when the user shows the pairing code first.
    PanelState state;
    state.computerName = "Desk";
    state.inputAllowed = true;
    state.pairingUrl =
        PairingLink{"Desk", Uuid::fromRandomBytes({3}), {"192.0.2.1"}, 47321, Bytes(16, 7)}.url();
    auto panel = desktop->makePanel();
    panel->show(makePanelView(state));
    panel->openAsWindow();

    auto prompt = desktop->makePrompt();
    const auto question = displayedQuestion(ApprovalRequest{.phoneName = "Anna", .code = "482 915"});
    prompt->ask({question.title,
                 question.informativeText,
                 question.code,
                 question.allowButton,
                 question.refuseButton,
                 {}},
                [](bool) {});

    std::optional<Placed> placed;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        const auto tree = sway->tree();
        if (!tree) continue;
        placed = find(nlohmann::json::parse(*tree), question.title, false);
        if (placed && placed->focused && placed->width > 0) break;
    }
    ASSERT_TRUE(placed) << "the question never came up: " << sway->tree().value_or("");
    EXPECT_TRUE(placed->floating) << "tiled, as an ordinary window";
    EXPECT_TRUE(placed->focused) << "the panel keeps the focus, and is drawn above it";
    EXPECT_LT(placed->width, 1366 / 2);
    EXPECT_LT(placed->height, 768 - 100);
    prompt->withdraw();
}

}  // namespace
}  // namespace tovelo
