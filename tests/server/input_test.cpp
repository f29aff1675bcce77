// Messages of an approved phone: running totals, scroll coalescing on the manual clock, order of scroll
// and clicks, pings, the permission to post input, and text the desktop cannot type.
#include "server_fixture.hpp"

namespace tovelo::test {
namespace {

using M = MouseMessage;
using Log = std::vector<std::string>;

class Input : public ServerFixture {
  protected:
    void SetUp() override {
        phone = approvedPhone(phoneID(1));
        injector->take();
    }
    void post(const M& message) { send(phone, phone.phone->sealed(message)); }
    Connection phone;
};

TEST_F(Input, RunningTotalsBecomeRelativeMotion) {
    struct Case {
        const char* name;
        std::vector<M> messages;
        Log expected;
    };
    const Case cases[] = {
        {"repeat moves nothing", {M{M::Motion{5, -3, 1, 2}}, M{M::Motion{5, -3, 1, 3}}}, {"move 5 -3"}},
        {"first total counts from zero", {M{M::Motion{100, 0, 0, 0}}}, {"move 100 0"}},
        {"up across the wrap",
         {M{M::Motion{32767, 0, 0, 0}}, M{M::Motion{-32768, 0, 0, 0}}},
         {"move 32767 0", "move 1 0"}},
        {"minus one to zero",
         {M{M::Motion{-1, 0, 0, 0}}, M{M::Motion{0, 0, 0, 0}}},
         {"move -1 0", "move 1 0"}},
        {"down across the wrap",
         {M{M::Motion{-32768, 0, 0, 0}}, M{M::Motion{32767, 0, 0, 0}}},
         {"move -32768 0", "move -1 0"}},
        {"precise at a quarter point", {M{M::PreciseMotion{4, 2, 0, 0}}}, {"move 1 0.5"}},
        {"kinds keep separate totals",
         {M{M::Motion{10, 0, 0, 0}}, M{M::ScrollMotion{0, 40}}, M{M::PreciseMotion{8, 0, 0, 0}},
          M{M::Motion{12, 0, 0, 0}}},
         {"move 10 0", "scroll began 0 40", "move 2 0", "move 2 0"}},
        {"relative move as is", {M{M::Move{-7, 9}}}, {"move -7 9"}},
        {"plain scroll at once, outside any gesture", {M{M::Scroll{3, -4}}}, {"scroll 3 -4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session starts from totals (0, 0).
        auto conn = approvedPhone(phoneID(2));
        injector->take();
        for (const auto& message : c.messages) send(conn, conn.phone->sealed(message));
        advance(1);  // lets any scroll gesture end; its events are not part of the case
        auto events = injector->take();
        std::erase_if(events, [](const std::string& e) { return e.starts_with("scroll ended"); });
        EXPECT_EQ(events, c.expected);
    }
}

TEST_F(Input, ScrollIsCoalescedIntoAGesture) {
    advance(1);
    post(M{M::ScrollMotion{0, 10}});
    EXPECT_EQ(injector->take(), Log{"scroll began 0 10"}) << "the last post was long ago: at once";
    advance(0.002);
    post(M{M::ScrollMotion{0, 25}});
    advance(0.0055);
    EXPECT_TRUE(injector->take().empty()) << "not within 8 ms of the previous post";
    advance(0.001);
    EXPECT_EQ(injector->take(), Log{"scroll changed 0 15"});
    advance(0.073);  // 79.5 ms after the second message
    EXPECT_TRUE(injector->take().empty());
    advance(0.001);
    EXPECT_EQ(injector->take(), Log{"scroll ended 0 0"});
}

TEST_F(Input, ButtonsClicksTextAndKeysFlushPendingScrollFirst) {
    struct Case {
        M input;
        std::string expected;
    };
    const Case cases[] = {
        {M{M::Click{MouseButton::left, 2}}, "click 0 2"},
        {M{M::Button{MouseButton::right, true}}, "button 1 down"},
        {M{M::Text{"hi"}}, "text hi"},
        {M{M::Key{KeyboardKey::tab, KeyModifiers::shift}}, "key 3 1"},
    };
    int16_t total = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        advance(1);  // the previous gesture ends
        injector->take();
        post(M{M::ScrollMotion{0, total += 5}});
        advance(0.002);
        post(M{M::ScrollMotion{0, total += 3}});  // waits for its 8 ms
        post(c.input);
        EXPECT_EQ(injector->take(), (Log{"scroll began 0 5", "scroll changed 0 3", c.expected}));
        advance(0.01);
        EXPECT_TRUE(injector->take().empty()) << "the waiting post finds nothing left";
    }
    // A media key does not flush.
    advance(1);
    injector->take();
    post(M{M::ScrollMotion{0, total += 5}});
    advance(0.002);
    post(M{M::ScrollMotion{0, total += 3}});
    post(M{M::Media{MediaKey::mute}});
    advance(0.01);
    EXPECT_EQ(injector->take(), (Log{"scroll began 0 5", "media 5", "scroll changed 0 3"}));
}

TEST_F(Input, TextTheDesktopCannotTypeIsCountedForThePanel) {
    injector->lacks = "~|";
    post(M{M::Text{"a~b"}});
    settle();
    EXPECT_EQ(server->untypedCharacters.get(), 1u);
    post(M{M::Text{"ok"}});
    settle();
    EXPECT_EQ(server->untypedCharacters.get(), 1u);
    // Counted after it was handed over, as a typing thread does: it reaches the panel without waiting for
    // another message.
    injector->countUntyped(2);
    settle();
    EXPECT_EQ(server->untypedCharacters.get(), 3u);
    EXPECT_EQ(injector->take(), (Log{"text a~b", "text ok"}));
}

TEST_F(Input, PingIsAnsweredAndPhoneBoundKindsAreIgnored) {
    post(M{M::Ping{7}});
    post(M{M::Welcome{"x"}});
    post(M{M::Status{true, true, true}});
    post(M{M::MotionAck{3}});
    EXPECT_EQ(phone.phone->takeLog(), Log{"pong(7)"});
    EXPECT_TRUE(injector->take().empty());
    EXPECT_TRUE(inputPermissionRequests.empty()) << "a ping is not input";
}

TEST_F(Input, TamperedAndReplayedFramesAreDroppedAndTheSessionStays) {
    Bytes good = phone.phone->sealed(M{M::Move{1, 0}});
    Bytes tampered = good;
    ASSERT_GT(tampered.size(), 20u);
    tampered.at(20) ^= 1;  // inside the sealed message
    send(phone, tampered);
    send(phone, good);
    send(phone, good);  // replay
    EXPECT_EQ(injector->take(), Log{"move 1 0"});
    EXPECT_FALSE(*phone.closed);
}

TEST_F(Input, InputWithoutPermissionAsksOnceUntilThePermissionIsLostAgain) {
    server->applyTrust(false);  // first result: asks without opening the settings
    settle();
    EXPECT_EQ(inputPermissionRequests, std::vector<bool>{false});
    EXPECT_EQ(phone.phone->takeLog(), Log{"status(blocked)"});

    post(M{M::Move{1, 1}});
    post(M{M::Click{MouseButton::left, 1}});
    EXPECT_EQ(inputPermissionRequests, (std::vector<bool>{false, true}));
    EXPECT_EQ(injector->take(), (Log{"move 1 1", "click 0 1"})) << "posted anyway";

    server->applyTrust(false);  // still missing: nothing changes, the next input does not ask
    settle();
    post(M{M::Move{1, 1}});
    EXPECT_EQ(inputPermissionRequests.size(), 2u);

    server->applyTrust(true);
    settle();
    EXPECT_TRUE(server->inputAllowed.get());
    EXPECT_EQ(phone.phone->takeLog(), Log{"status(allowed)"});

    // Revoked while a phone is approved: every approved phone is told, and the user asked at once.
    server->applyTrust(false);
    settle();
    EXPECT_EQ(phone.phone->takeLog(), Log{"status(blocked)"});
    EXPECT_EQ(inputPermissionRequests, (std::vector<bool>{false, true, true}));
    post(M{M::Move{1, 1}});
    EXPECT_EQ(inputPermissionRequests.size(), 3u);

    // A request that finds the permission granted applies it at once.
    grantOnRequest = true;
    server->requestInputPermission(true);
    settle();
    EXPECT_EQ(phone.phone->takeLog(), Log{"status(allowed)"});
}

}  // namespace
}  // namespace tovelo::test
