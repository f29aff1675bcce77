// The desktop front end's toolkit: the application object, the panel window, the tray item and the modal
// dialogs, drawn with Qt Widgets. None of it keeps state of the receiver: the panel draws the PanelView it
// is given and reports the commands of its controls; the dialogs report their answers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/panel/panel_view.hpp"

namespace tovelo {

class QtMainQueue;

// The application object of the GUI thread. One per process.
class QtDesktop {
  public:
    // Opens the display named by the environment; nothing when no display can be opened.
    static std::unique_ptr<QtDesktop> open(int argc, char** argv);
    ~QtDesktop();

    const std::shared_ptr<QtMainQueue>& mainQueue() const { return mainQueue_; }
    // True when a tray (a StatusNotifierItem host or an XEmbed tray) takes the receiver's item.
    bool trayAvailable() const;

  private:
    struct Parts;
    QtDesktop();
    std::unique_ptr<Parts> parts_;
    std::shared_ptr<QtMainQueue> mainQueue_;
};

// The panel: a 330 px column of the view's rows. As a popup next to the tray item, or as an ordinary window
// when there is no tray.
class QtPanel {
  public:
    using CommandHandler = std::function<void(PanelCommand command, std::size_t row)>;
    QtPanel();
    ~QtPanel();

    void setCommandHandler(CommandHandler handler);
    // Redraws when the view differs from the one shown.
    void show(const PanelView& view);
    // Opens the panel as a popup beside the given screen rectangle (the tray item), or, with a zero-sized
    // one, as a window of its own.
    void open(int x, int y, int width, int height);
    void openAsWindow();
    bool isOpen() const;
    void close();
    // Writes the panel as drawn to a PNG file (the project's screenshots); false when that failed.
    bool saveImage(const std::string& path) const;

  private:
    struct Window;
    std::unique_ptr<Window> window_;
};

// The tray item: an outline mouse while no phone is connected, a filled one while one is.
class QtTrayItem {
  public:
    // activated(x, y, width, height): the item's place on screen (zero-sized when unknown).
    using Activated = std::function<void(int x, int y, int width, int height)>;
    explicit QtTrayItem(Activated activated);
    ~QtTrayItem();
    void setConnected(bool connected);
    bool isConnected() const;

  private:
    struct Item;
    std::unique_ptr<Item> item_;
};

// One modal approval question at a time: the title, what allowing means and the code in large digits.
// "Don’t Allow" is the default button and Escape refuses.
class QtApprovalPrompt {
  public:
    struct Texts {
        std::string title;
        std::string informativeText;
        std::string code;
        std::string allowButton;
        std::string refuseButton;
    };
    QtApprovalPrompt();
    ~QtApprovalPrompt();
    // Shows the question raised and focused; answer is called once with the user's choice, unless the
    // question is withdrawn first.
    void ask(const Texts& texts, std::function<void(bool allowed)> answer);
    // Closes the question on screen without an answer.
    void withdraw();
    bool isAsking() const;
    // Writes the question on screen to a PNG file; false when there is none or that failed.
    bool saveImage(const std::string& path) const;

  private:
    struct Dialog;
    std::unique_ptr<Dialog> dialog_;
};

// Modal alerts of the move: a question with a default and a second button, and a warning.
void askQuestionModal(const std::string& title, const std::string& text, const std::string& defaultButton,
                      const std::string& otherButton, std::function<void(bool defaultChosen)> answer);
void showWarningModal(const std::string& title, const std::string& text);

}  // namespace tovelo
