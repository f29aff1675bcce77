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
        {{State::daemonUnreachable, false, "Daemon not running"}, daemonUnreachableText},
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

TEST(TransportTexts, WithoutTheDnsSdDaemonTheyNameItsRemedyAndWhatStillWorksAndTheHeaderStaysTrue) {
    const std::string text = daemonUnreachableText;
    for (const char* said :
         {"avahi-daemon", "systemctl enable --now avahi-daemon", "pairing code", "address"})
        EXPECT_NE(text.find(said), std::string::npos) << said;
    EXPECT_EQ(text.find("Daemon not running"), std::string::npos);

    using Wifi = WifiStatus::State;
    using Bluetooth = BluetoothStatus::State;
    struct Case {
        Wifi wifi;
        Bluetooth bluetooth;
        bool visible;
    };
    const Case cases[] = {
        {Wifi::ready, Bluetooth::ready, true},
        {Wifi::ready, Bluetooth::poweredOff, true},
        {Wifi::daemonUnreachable, Bluetooth::ready, true},  // phones in range still see the name
        {Wifi::daemonUnreachable, Bluetooth::poweredOff, false},
        {Wifi::daemonUnreachable, Bluetooth::paused, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.wifi) * 10 + static_cast<int>(c.bluetooth));
        PanelState state;
        state.computerName = "Desk";
        state.wifi.state = c.wifi;
        state.bluetooth.state = c.bluetooth;
        const auto view = makePanelView(state);
        ASSERT_EQ(view.items.front().kind, PanelItem::Kind::header);
        EXPECT_EQ(view.items.front().subtitle,
                  c.visible ? "Visible to phones as “\u2068Desk\u2069”"
                            : "Not visible to phones as “\u2068Desk\u2069” – use the pairing code");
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
