// What a front end draws of the receiver's panel, in order and free of any toolkit: the rows, their texts and
// symbols, and which command each control gives. Made from the server's state in one place; the terminal
// draws it as text, the desktop front end as widgets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tovelo {

// The symbol of a row; its colour follows from it (warnings orange, allowed and smooth green, radios blue).
enum class PanelSymbol {
    receiver,
    warning,
    inputAllowed,
    inputNeeded,
    wifi,
    bluetooth,
    linkSmooth,
    linkPausing,
    addPhone,
    phone,
};

enum class PanelCommand {
    moveToApplications,
    allowInput,
    resetPermission,
    showPairingCode,
    hidePairingCode,
    disconnect,  // the session of phone row `row`
    forget,      // the approved phone of phone row `row`
    openAtLogin,
    quit,
    copiedPairingLink,  // the desktop's Copy button put the pairing link on the clipboard
};

struct PanelItem {
    enum class Kind {
        header,  // title, subtitle
        divider,
        statusRow,    // symbol, title, subtitle
        button,       // title, command; prominent or link style
        caption,      // title: a small dimmed text
        tips,         // lines
        notice,       // title: a warning line of its own
        addPhoneRow,  // symbol, title, subtitle, buttonTitle, command
        pairingCode,  // title, link (drawn as a QR code), subtitle, buttonTitle, command
        heading,      // title
        phoneRow,     // symbol, title (the phone's name), subtitle (its status), buttonTitle, command, row
        toggle,       // title, on, enabled, command
        quitButton,   // title, command
    };
    Kind kind = Kind::divider;
    PanelSymbol symbol = PanelSymbol::receiver;
    std::string title;
    std::string subtitle;
    std::string help;  // hover help of a control
    std::vector<std::string> lines;
    std::string buttonTitle;
    std::optional<PanelCommand> command;
    std::size_t row = 0;  // phone rows: index among the session rows (disconnect) or the phone rows (forget)
    // Phone rows: the number the terminal shows beside it, the phone's own for as long as it is listed.
    std::size_t label = 0;
    bool prominent = false;  // buttons: the main action of its block; phone rows: a connected phone
    bool linkStyle = false;  // buttons: drawn as a link
    bool indented = false;   // under the row it belongs to
    bool on = false;         // toggles
    bool enabled = true;     // toggles
    std::string link;        // pairingCode: the pairing link
    std::string copyTitle;   // pairingCode: the title of the button that copies the link

    friend bool operator==(const PanelItem&, const PanelItem&) = default;
};

struct PanelView {
    std::vector<PanelItem> items;
    friend bool operator==(const PanelView&, const PanelView&) = default;
};

}  // namespace tovelo
