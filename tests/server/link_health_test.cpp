// Link health: pauses within a motion window, the minute of history behind the published summary, and
// the environment sample.
#include <cmath>

#include "server_fixture.hpp"

namespace tovelo::test {
namespace {

using M = MouseMessage;

TEST(MotionStats, WindowCountsMessagesLaterThanTheFastestByMoreThan300Ms) {
    struct Case {
        const char* name;
        std::vector<double> delaysMs;  // how much later than sent each message arrives, beyond the fastest
        std::optional<MotionStats::Window> expected;
    };
    const Case cases[] = {
        {"equally late everywhere", {50, 50, 50}, MotionStats::Window{0, 0, 4}},
        {"one 400 ms late", {0, 400, 0}, MotionStats::Window{1, 400, 4}},
        {"exactly 300 ms is no pause", {0, 300}, MotionStats::Window{0, 300, 3}},
        {"fractions are dropped", {0, 450.9}, MotionStats::Window{1, 450, 3}},
        {"no send times, no result", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MotionStats stats;
        const double start = 100.0;
        // Whole milliseconds of delay through an earlier send stamp, fractions through a later arrival.
        for (double delay : c.delaysMs) {
            const double whole = std::floor(delay);
            stats.record(start + (delay - whole) / 1000.0, 0, static_cast<uint32_t>(10000 - whole), 0);
            EXPECT_FALSE(stats.closedWindow());
        }
        if (c.delaysMs.empty()) stats.record(start, 0, 0, 0);  // a move message: counted, no stamp
        stats.record(start + 2.0, 0, 0, 0);  // closes the window; it carries no stamp itself
        EXPECT_EQ(stats.closedWindow(), c.expected);
    }
}

class LinkHealthFeed : public ServerFixture {
  protected:
    void SetUp() override {
        phone = approvedPhone(phoneID(1));
        server->applyTrust(true);
        settle();
    }
    // A motion message that spent lateMs longer on its way than the fastest; the phone's clock runs
    // 900 s behind this one.
    void motion(double lateMs = 0) {
        x += 1;
        const auto sendMs =
            static_cast<uint32_t>(std::llround((scheduler->uptime() - 900.0) * 1000.0 - lateMs));
        send(phone, phone.phone->sealed(M{M::Motion{x, 0, sendMs, sendMs}}));
        settle();
    }
    // A window with one pause, recorded when it closes two seconds later.
    void windowWithPause() {
        motion();
        motion(400);
        advance(2);
        motion();
    }
    Connection phone;
    int16_t x = 0;
};

TEST_F(LinkHealthFeed, HistoryKeepsWindowsOfTheLastSixtySeconds) {
    for (double gap : {60.0, 60.001}) {
        SCOPED_TRACE(gap);
        advance(100);
        windowWithPause();
        EXPECT_EQ(server->linkHealth.get().pauses, 1);
        EXPECT_EQ(server->linkHealth.get().worstPauseMs, 400);
        EXPECT_TRUE(server->linkHealth.get().pointerActive);
        advance(gap);
        motion();  // closes a window without pauses
        EXPECT_EQ(server->linkHealth.get().pauses, gap == 60.0 ? 1 : 0);
        EXPECT_EQ(server->linkHealth.get().worstPauseMs, gap == 60.0 ? 400 : 0);
    }
}

TEST_F(LinkHealthFeed, EnvironmentIsPublishedOnlyWhenItChanges) {
    int announced = 0;
    server->linkHealth.subscribe([&](const LinkHealth&) { ++announced; });
    struct Case {
        std::optional<WifiChannel> channel;
        bool onBattery;
        std::optional<std::string> band;
        bool on2GHz;
    };
    const Case cases[] = {
        {WifiChannel{WifiBand::ghz2_4, 6}, false, "2.4 GHz, channel 6", true},
        {WifiChannel{WifiBand::ghz5, 36}, true, "5 GHz, channel 36", false},
        {WifiChannel{WifiBand::unknown, 14}, false, "channel 14", false},
        {std::nullopt, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        server->publishEnvironment(c.channel, c.onBattery);
        EXPECT_EQ(server->linkHealth.get().wifiBand, c.band);
        EXPECT_EQ(server->linkHealth.get().on2GHz, c.on2GHz);
        EXPECT_EQ(server->linkHealth.get().onBattery, c.onBattery);
    }
    server->publishEnvironment(std::nullopt, true);  // the same sample again
    EXPECT_EQ(announced, 4);
}

}  // namespace
}  // namespace tovelo::test
