// The desktop front end's toolkit: the application object and its event loop (the main queue), the panel
// window, the tray item and the modal dialogs, drawn with Qt Widgets. None of it keeps state of the
// receiver: the panel draws the PanelView it is given and reports the commands of its controls; the dialogs
// report their answers. The headers are free of Qt: the toolkit lives in a module of its own that only the
// desktop front end loads, so the check mode and the terminal never load Qt.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/panel/panel_view.hpp"

namespace tovelo {

class Queue;

// The panel: a 330 px column of the view's rows. As a popup next to the tray item, or as an ordinary window
// when there is no tray.
class QtPanel {
  public:
    using CommandHandler = std::function<void(PanelCommand command, std::size_t row)>;
    virtual ~QtPanel() = default;
    virtual void setCommandHandler(CommandHandler handler) = 0;
    // Redraws when the view differs from the one shown.
    virtual void show(const PanelView& view) = 0;
    // Opens the panel as a popup beside the given screen rectangle (the tray item), or, with a zero-sized
    // one, as a window of its own.
    virtual void open(int x, int y, int width, int height) = 0;
    virtual void openAsWindow() = 0;
    // Without a tray item the window is the only way back to the panel: closing it then minimises it.
    virtual void setMinimizeOnClose(bool minimize) = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;
    // Writes the panel as drawn to a PNG file (the project's screenshots); false when that failed.
    virtual bool saveImage(const std::string& path) const = 0;
};

// The tray item: the receiver's symbol, with a phone beside it while one is connected; a click opens the
// panel beside it, and its context menu offers what the front end gives it.
class QtTrayItem {
  public:
    // activated(x, y, width, height): where to open the panel on screen, the item's place or else the
    // pointer's (zero-sized when neither is known).
    using Activated = std::function<void(int x, int y, int width, int height)>;
    struct MenuEntry {
        std::string title;
        std::function<void()> chosen;
    };
    virtual ~QtTrayItem() = default;
    virtual void setConnected(bool connected) = 0;
    virtual bool isConnected() const = 0;
    // What the item's tool tip says, as plain text.
    virtual void setToolTip(const std::string& text) = 0;
    virtual std::string toolTip() const = 0;
    // The context menu, in order; a line sets the last entry (Quit) apart.
    virtual void setMenu(std::vector<MenuEntry> entries) = 0;
    // Does what a click on the item does.
    virtual void activate() = 0;
};

// One modal approval question at a time: the title, what allowing means and the code in large digits.
// "Don’t Allow" is the default button and Escape refuses. "Allow" comes up disabled, until enableAllow():
// a click meant for what was under the pointer before (a double click on the question before) must not allow.
class QtApprovalPrompt {
  public:
    struct Texts {
        std::string title;
        std::string informativeText;
        std::string code;
        std::string allowButton;
        std::string refuseButton;
        std::string place;  // "Question 1 of 3." while others wait; empty alone
    };
    virtual ~QtApprovalPrompt() = default;
    // Shows the question raised and focused; answer is called once with the user's choice, unless the
    // question is withdrawn first.
    virtual void ask(const Texts& texts, std::function<void(bool allowed)> answer) = 0;
    // Lets the question on screen be allowed.
    virtual void enableAllow() = 0;
    // Says again where the question on screen stands among those waiting (empty: alone).
    virtual void setPlace(const std::string& place) = 0;
    // Closes the question on screen without an answer.
    virtual void withdraw() = 0;
    virtual bool isAsking() const = 0;
    // Writes the question on screen to a PNG file; false when there is none or that failed.
    virtual bool saveImage(const std::string& path) const = 0;
};

// The application object of the GUI thread and what is made with it. One per process.
class QtDesktop {
  public:
    virtual ~QtDesktop() = default;

    // The main queue on Qt's event loop; run() turns it until stop() (from any thread).
    virtual std::shared_ptr<Queue> mainQueue() const = 0;
    virtual void run() = 0;
    virtual void stop() = 0;
    // True when a tray (a StatusNotifierItem host or an XEmbed tray) takes the receiver's item.
    virtual bool trayAvailable() const = 0;
    // changed is called on the event loop whenever a tray comes or goes, as the tray announces it; it
    // replaces the one before, and an empty one stops the calls.
    virtual void watchTray(std::function<void()> changed) = 0;

    virtual std::unique_ptr<QtPanel> makePanel() = 0;
    virtual std::unique_ptr<QtTrayItem> makeTrayItem(QtTrayItem::Activated activated) = 0;
    virtual std::unique_ptr<QtApprovalPrompt> makePrompt() = 0;
    // Modal alerts of the move: a question with a default and a second button, and a warning.
    virtual void askQuestion(const std::string& title, const std::string& text,
                             const std::string& defaultButton, const std::string& otherButton,
                             std::function<void(bool defaultChosen)> answer) = 0;
    // A question before something that cannot be taken back: the cancel button is the default and Escape's
    // answer, so that only a deliberate choice of the action does it.
    virtual void askToConfirm(const std::string& title, const std::string& text, const std::string& action,
                              const std::string& cancel, std::function<void(bool confirmed)> answer) = 0;
    // closed, when given, is called once the user has dismissed the warning.
    virtual void showWarning(const std::string& title, const std::string& text,
                             std::function<void()> closed = {}) = 0;
};

// The toolkit, once a display can be reached, from its module in the program's own library folder
// (../lib/tovelo-receiver/ from the executable's real folder; in the build tree, beside the executable),
// and only when no one but the user and root can change the module or the folders on its way.
struct QtDesktopLoad {
    enum class Outcome {
        loaded,
        noDisplay,  // nothing to draw on: the module was not touched
        missing,    // no module where this program's would be
        refused,    // a module others could have put or changed there
        failed      // the module, Qt or the display would not start
    };
    Outcome outcome = Outcome::noDisplay;
    std::unique_ptr<QtDesktop> desktop;  // when loaded
    std::string problem;                 // otherwise, but for noDisplay: why, to complete "… because "
};
// Call on the main thread before other threads.
QtDesktopLoad loadQtDesktop(int argc, char** argv);

}  // namespace tovelo
