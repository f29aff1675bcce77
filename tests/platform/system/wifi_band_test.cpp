#include "platform/system/wifi_band.hpp"

#include <gtest/gtest.h>

namespace tovelo {
namespace {

TEST(WifiBand, FrequencyToBandAndChannel) {
    struct Case {
        uint32_t megahertz;
        std::optional<WifiChannel> expected;
    };
    const Case cases[] = {
        {2412, WifiChannel{WifiBand::ghz2_4, 1}},
        {2437, WifiChannel{WifiBand::ghz2_4, 6}},
        {2472, WifiChannel{WifiBand::ghz2_4, 13}},
        {2484, WifiChannel{WifiBand::ghz2_4, 14}},
        {5180, WifiChannel{WifiBand::ghz5, 36}},
        {5500, WifiChannel{WifiBand::ghz5, 100}},
        {5825, WifiChannel{WifiBand::ghz5, 165}},
        {5920, WifiChannel{WifiBand::ghz5, 184}},
        {5935, WifiChannel{WifiBand::ghz6, 2}},
        {5955, WifiChannel{WifiBand::ghz6, 1}},
        {6115, WifiChannel{WifiBand::ghz6, 33}},
        {7115, WifiChannel{WifiBand::ghz6, 233}},
        {4920, WifiChannel{WifiBand::unknown, 184}},  // Japan's 4.9 GHz channels: outside the three bands
        {58320, WifiChannel{WifiBand::unknown, 1}},   // 60 GHz
        {2413, std::nullopt},                         // off the channel grid
        {2477, std::nullopt},
        {2400, std::nullopt},
        {5930, std::nullopt},
        {7120, std::nullopt},
        {0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(channelForFrequency(c.megahertz), c.expected) << c.megahertz << " MHz";
}

TEST(WifiBand, TextNamesBandThenChannel) {
    EXPECT_EQ(wifiBandText({WifiBand::ghz2_4, 6}), "2.4 GHz, channel 6");
    EXPECT_EQ(wifiBandText({WifiBand::ghz5, 149}), "5 GHz, channel 149");
    EXPECT_EQ(wifiBandText({WifiBand::ghz6, 37}), "6 GHz, channel 37");
    EXPECT_EQ(wifiBandText({WifiBand::unknown, 184}), "channel 184");
}

TEST(WifiBand, QueryWithoutRadioAnswersNothingQuietly) {
    // This machine may or may not have Wi-Fi; either way the query must not fail, and an answer it gives must
    // be a real channel.
    const auto channel = Nl80211WifiInfo().currentChannel();
    if (channel) {
        EXPECT_GT(channel->number, 0);
    }
}

}  // namespace
}  // namespace tovelo
