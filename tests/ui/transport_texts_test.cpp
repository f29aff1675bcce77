// The panel's Wi-Fi and Bluetooth lines: every state the transports publish, in the words the user reads.
#include "ui/panel/transport_texts.hpp"

#include <gtest/gtest.h>

#include "ui/panel/panel_model.hpp"

namespace tovelo {
namespace {

TEST(TransportTexts, EveryWifiStateHasItsWordsAndTheSystemsOwnDetail) {
    using State = WifiStatus::State;
    struct Case {
        WifiStatus status;
        const char* text;
    };
    const Case cases[] = {
        {{State::starting, false, {}}, "Starting…"},
        {{State::ready, false, {}}, "Ready – phones on this network can see this computer."},
        {{State::ready, true, {}}, "Ready – phones on this network or nearby can see this computer."},
        {{State::daemonUnreachable, false, "Daemon not running"}, "Waiting: Daemon not running"},
        {{State::advertisingRefused, false, "Not permitted"}, "Failed: Not permitted"},
        {{State::listenerWaiting, false, "Network is down"}, "Waiting: Network is down"},
        {{State::listenerFailed, false, "Network is down"}, "Failed: Network is down"},
        {{State::couldNotStart, false, "Too many open files"}, "Could not start: Too many open files"},
        {{State::stopped, false, {}}, "Stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wifiStatusText(c.status), c.text);
    }
}

TEST(TransportTexts, EveryBluetoothStateHasItsWordsAndTheSystemsOwnDetail) {
    using State = BluetoothStatus::State;
    struct Case {
        BluetoothStatus status;
        const char* text;
    };
    const Case cases[] = {
        {{State::starting, {}}, "Starting…"},
        {{State::unsupported, {}}, "This computer does not support Bluetooth LE."},
        {{State::unauthorized, {}},
         "Not allowed – add your user to the “bluetooth” group, then log out and back in."},
        {{State::poweredOff, {}}, "Bluetooth is turned off."},
        {{State::ready, {}}, "Ready – phones within Bluetooth range can see this computer."},
        {{State::paused, {}}, "Paused while a phone is connected over Wi‑Fi (it shares the radio)."},
        {{State::serviceFailed, "No space left"}, "Failed: No space left"},
        {{State::advertisingFailed, "Maximum advertisements reached"},
         "Failed to advertise: Maximum advertisements reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bluetoothStatusText(c.status), c.text);
    }
}

TEST(TransportTexts, ThePanelShowsTheWordedStatesOnItsRows) {
    PanelState state;
    state.wifi = WifiStatus{WifiStatus::State::ready, true, {}};
    state.bluetooth = BluetoothStatus{BluetoothStatus::State::paused, {}};
    const auto view = makePanelView(state);
    const auto row = [&](const std::string& title) -> std::string {
        for (const auto& item : view.items)
            if (item.kind == PanelItem::Kind::statusRow && item.title == title) return item.subtitle;
        return "(no row)";
    };
    EXPECT_EQ(row("Wi‑Fi"), wifiStatusText(state.wifi));
    EXPECT_EQ(row("Bluetooth"), bluetoothStatusText(state.bluetooth));
}

}  // namespace
}  // namespace tovelo
