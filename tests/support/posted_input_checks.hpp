// What a test of a Wayland event backend asks of the recording window: where the pointer is once everything
// posted so far has arrived, and the buttons it saw. Pointer and key events reach a window in the order they
// were posted, so a typed marker key ends a batch.
#pragma once

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "input/events/event_poster.hpp"
#include "wayland_recorder_window.hpp"

namespace tovelo::testing {

inline bool is(const RecorderWindow::Event& e, const char* kind) {
    return e["event"] == kind;
}

// Types the marker (a character of every layout) and waits for it.
inline bool waitForMarker(EventPoster& poster, RecorderWindow& window, std::size_t* index = nullptr) {
    const std::size_t from = window.count();
    poster.postGrapheme({"#"});
    return window
        .waitFor(
            [](const RecorderWindow::Event& e) {
                return is(e, "key") && e["utf8"] == "#" && e["state"] == "pressed";
            },
            10, from, index)
        .has_value();
}

inline std::pair<double, double> pointerNow(EventPoster& poster, RecorderWindow& window) {
    std::size_t marker = 0;
    if (!waitForMarker(poster, window, &marker)) return {NAN, NAN};
    const auto all = window.events();
    for (std::size_t i = marker; i-- > 0;)
        if (is(all[i], "motion") || is(all[i], "enter"))
            return {all[i]["x"].get<double>(), all[i]["y"].get<double>()};
    return {NAN, NAN};
}

// "272 pressed", "drag", … from index `from` on: buttons, and a motion while the first press is held.
inline std::vector<std::string> buttonsSeen(const RecorderWindow& window, std::size_t from) {
    std::vector<std::string> seen;
    const auto all = window.events();
    for (std::size_t i = from; i < all.size(); ++i) {
        if (is(all[i], "button"))
            seen.push_back(std::to_string(all[i]["button"].get<int>()) + " " +
                           all[i]["state"].get<std::string>());
        if (is(all[i], "motion") && seen.size() == 1) seen.push_back("drag");
    }
    return seen;
}

// Each pressed key from index `from` on as "keysym+Modifier+…", modifier keys left out.
inline std::vector<std::string> strokesSeen(const RecorderWindow& window, std::size_t from) {
    std::vector<std::string> seen;
    for (const auto& key : window.eventsOf("key", from)) {
        if (key["state"] != "pressed") continue;
        const std::string sym = key.value("keysym", "");
        if (sym.find("Shift") != std::string::npos || sym.find("Control") != std::string::npos ||
            sym.find("Alt") != std::string::npos || sym.find("Super") != std::string::npos ||
            sym.find("Meta") != std::string::npos)
            continue;
        std::string stroke = sym;
        for (const auto& m : key["modifiers"]) stroke += "+" + m.get<std::string>();
        seen.push_back(stroke);
    }
    return seen;
}

}  // namespace tovelo::testing
