// The panel's rows as terminal lines: a status row is "symbol title: subtitle", a control is its key in
// brackets beside its label, and the pairing link is printed under its QR code for copying.
#include "ui/panel/panel_text.hpp"

#include "platform/qr/qr_code.hpp"
#include "ui/move_texts.hpp"

namespace tovelo {

namespace {
constexpr const char* rule = "────────────────────────────────────────\n";

std::string onOff(bool on) {
    return on ? "on" : "off";
}

std::string marker(PanelSymbol symbol) {
    switch (symbol) {
        case PanelSymbol::warning:
        case PanelSymbol::inputNeeded:
        case PanelSymbol::linkPausing:
            return "! ";
        case PanelSymbol::inputAllowed:
            return "✓ ";
        default:
            return "  ";
    }
}

std::string key(const PanelItem& item) {
    if (!item.command) return {};
    switch (*item.command) {
        case PanelCommand::moveToApplications:
            return "m";
        case PanelCommand::allowInput:
            return "a";
        case PanelCommand::resetPermission:
            return "r";
        case PanelCommand::showPairingCode:
            return "p";
        case PanelCommand::hidePairingCode:
            return "h";
        case PanelCommand::disconnect:
            return "d" + std::to_string(item.label);
        case PanelCommand::forget:
            return "f" + std::to_string(item.label);
        case PanelCommand::openAtLogin:
            return "l";
        case PanelCommand::quit:
            return "q";
        case PanelCommand::copiedPairingLink:
            return {};
    }
    return {};
}

std::string drawItem(const PanelItem& item) {
    using Kind = PanelItem::Kind;
    const std::string indent = item.indented ? "    " : "";
    switch (item.kind) {
        case Kind::header:
            return item.title + "\n" + item.subtitle + "\n";
        case Kind::divider:
            return rule;
        case Kind::statusRow:
            return marker(item.symbol) + item.title + ": " + item.subtitle + "\n";
        case Kind::button:
            return indent + "[" + key(item) + "] " + item.title + "\n";
        case Kind::caption:
            return (item.indented ? indent : "  ") + item.title + "\n";
        case Kind::tips: {
            std::string out;
            for (const auto& line : item.lines) out += indent + line + "\n";
            return out;
        }
        case Kind::notice:
            return item.title + "\n";
        case Kind::addPhoneRow:
            return item.title + ": " + item.subtitle + "\n    [" + key(item) + "] " + item.buttonTitle + "\n";
        case Kind::pairingCode: {
            std::string out = item.title + "\n";
            if (auto matrix = encodeQrCode(item.link)) out += renderQrCode(*matrix);
            out += item.subtitle + "\n";
            out += "Pairing link: " + item.link + "\n";
            out += "    [" + key(item) + "] " + item.buttonTitle + "\n";
            return out;
        }
        case Kind::heading:
            return item.title + "\n";
        case Kind::phoneRow:
            return "  " + item.title + " – " + item.subtitle + "    [" + key(item) + "] " + item.buttonTitle +
                   "\n";
        case Kind::toggle:
            if (!item.enabled)
                return "    " + item.title + ": " + onOff(item.on) +
                       " (not while running from the download)\n";
            return "[" + key(item) + "] " + item.title + ": " + onOff(item.on) + "\n";
        case Kind::quitButton:
            return "[" + key(item) + "] " + item.title + "\n";
    }
    return {};
}
}  // namespace

std::string renderPanel(const PanelState& s) {
    std::string out;
    for (const auto& item : makePanelView(s).items) out += drawItem(item);

    if (s.moveQuestion) {
        out += rule;
        out += std::string(moveQuestionTitle) + "\n" + moveQuestionText + "\n";
        out +=
            "Type m to " + std::string(moveButtonTitle) + ", or press Enter for " + notNowButtonTitle + ".\n";
    } else if (s.question) {
        out += rule;
        if (s.questionsWaiting > 0) out += questionPlaceText(s.questionsWaiting) + "\n";
        out += s.question->title + "\n";
        out += s.question->informativeText + "\n";
        out += "    " + s.question->code + "\n";
        if (s.canAnswer) {
            out += "Type y to " + s.question->allowButton + " or n for " + s.question->refuseButton + ".\n";
        } else {
            out +=
                "Waiting for an answer: standard input is not a terminal, so it cannot be answered here.\n";
        }
    }
    return out;
}

}  // namespace tovelo
