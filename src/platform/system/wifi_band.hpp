// The band and channel of the computer's Wi-Fi link, asked of the kernel's nl80211 interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tovelo {

enum class WifiBand { ghz2_4, ghz5, ghz6, unknown };

struct WifiChannel {
    WifiBand band = WifiBand::unknown;
    int number = 0;
    friend bool operator==(const WifiChannel&, const WifiChannel&) = default;
};

// Band and channel number of a centre frequency in MHz by the IEEE 802.11 channel plans; a frequency outside
// the 2.4, 5 and 6 GHz bands gives band unknown with the channel number where one plan defines it, and
// nothing when no plan does.
std::optional<WifiChannel> channelForFrequency(uint32_t megahertz);

// "2.4 GHz, channel 6", "5 GHz, channel 36", "6 GHz, channel 5", or "channel 184" for an unknown band.
std::string wifiBandText(const WifiChannel& channel);

class WifiInfo {
  public:
    virtual ~WifiInfo() = default;
    // The channel of the Wi-Fi link in use; nothing without a Wi-Fi interface or a current channel.
    virtual std::optional<WifiChannel> currentChannel() = 0;
};

// Asks nl80211 for the first wireless interface with a current frequency, preferring client (station)
// interfaces. Answers nothing when the kernel has no nl80211 (no wireless hardware or driver).
class Nl80211WifiInfo : public WifiInfo {
  public:
    std::optional<WifiChannel> currentChannel() override;
};

}  // namespace tovelo
