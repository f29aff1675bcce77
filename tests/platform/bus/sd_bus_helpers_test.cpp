// The sd-bus helpers on real messages: two ends of a private peer connection over a socketpair, processed in
// turn on this thread, so no bus daemon is needed.
#include "platform/bus/sd_bus_helpers.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <systemd/sd-id128.h>

#include <memory>
#include <optional>
#include <string>

namespace tovelo {
namespace {

using namespace tovelo::sdbus;

struct PeerConnection {
    BusPtr server;
    BusPtr client;

    PeerConnection() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        sd_id128_t id{};
        sd_id128_randomize(&id);
        sd_bus* s = nullptr;
        sd_bus* c = nullptr;
        sd_bus_new(&s);
        sd_bus_new(&c);
        server.reset(s);
        client.reset(c);
        sd_bus_set_fd(s, ends[0], ends[0]);
        sd_bus_set_server(s, 1, id);
        sd_bus_set_fd(c, ends[1], ends[1]);
        sd_bus_start(s);
        sd_bus_start(c);
    }
    // Both ends in turn until `done` holds; bounded, so a broken helper fails instead of hanging.
    template <class Done>
    bool processUntil(Done done) {
        for (int round = 0; round < 100000 && !done(); ++round) {
            if (server) sd_bus_process(server.get(), nullptr);
            if (client) sd_bus_process(client.get(), nullptr);
        }
        return done();
    }
};

MessagePtr newSignal(sd_bus* bus) {
    sd_bus_message* m = nullptr;
    EXPECT_GE(sd_bus_message_new_signal(bus, &m, "/org/tovelo/test", "org.tovelo.Test", "Changed"), 0);
    return MessagePtr(m);
}

TEST(SdBusHelpers, PropertyListsGiveTheWantedValuesAndSkipTheRestWithoutLosingTheirPlace) {
    PeerConnection peers;
    ASSERT_TRUE(peers.client);
    auto m = newSignal(peers.client.get());
    // Wanted of the right type, wanted of the wrong type, not wanted, and a value after the list.
    ASSERT_GE(sd_bus_message_append(m.get(), "a{sv}s", 4, "Powered", "b", 1, "Adapter", "s", "/not/an/object",
                                    "Alias", "s", "Desk", "Address", "o", "/org/bluez/hci0", "after"),
              0);
    ASSERT_GE(sd_bus_message_seal(m.get(), 1, 0), 0);
    ASSERT_GE(sd_bus_message_rewind(m.get(), 1), 0);

    std::optional<bool> powered;
    std::optional<std::string> adapter, address;
    const int r = forEachProperty(m.get(), [&](std::string_view key) {
        if (key == "Powered") {
            int value = 0;
            if (readVariant(m.get(), 'b', &value)) powered = value;
            return true;
        }
        if (key == "Adapter" || key == "Address") {
            const char* value = nullptr;
            if (readVariant(m.get(), 'o', &value)) (key == "Adapter" ? adapter : address) = value;
            return true;
        }
        return false;
    });
    EXPECT_GE(r, 0);
    EXPECT_EQ(powered, true);
    EXPECT_EQ(adapter, std::nullopt);  // a string where an object path belongs is not taken for one
    EXPECT_EQ(address, "/org/bluez/hci0");
    const char* after = nullptr;
    ASSERT_GT(sd_bus_message_read_basic(m.get(), 's', &after), 0);
    EXPECT_STREQ(after, "after");
}

TEST(SdBusHelpers, ACallsReplyReachesItsClosureOnceAndTheClosureIsFreedAfterwardsOrWithTheConnection) {
    PeerConnection peers;
    ASSERT_TRUE(peers.client);
    const auto call = [&](std::function<void(sd_bus_message*)> reply) {
        sd_bus_message* m = nullptr;
        EXPECT_GE(sd_bus_message_new_method_call(peers.client.get(), &m, nullptr, "/nowhere",
                                                 "org.tovelo.Test", "Ping"),
                  0);
        const MessagePtr owned(m);
        return callAsync(peers.client.get(), m, std::move(reply));
    };

    // Nothing is exported at the other end: the answer is an error, in the words of who refused.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> held = token;
    int replies = 0;
    bool unknownObject = false;
    std::string words;
    ASSERT_TRUE(call([token = std::move(token), &replies, &unknownObject, &words](sd_bus_message* reply) {
        ++replies;
        unknownObject = hasErrorName(reply, SD_BUS_ERROR_UNKNOWN_OBJECT);
        words = describeError(reply);
    }));
    ASSERT_TRUE(peers.processUntil([&] { return replies > 0; }));
    EXPECT_EQ(replies, 1);
    EXPECT_TRUE(unknownObject);
    EXPECT_NE(words.find("/nowhere"), std::string::npos) << words;
    EXPECT_TRUE(held.expired());

    // A call still in flight when its connection goes: its closure goes with it.
    auto second = std::make_shared<int>(0);
    held = second;
    ASSERT_TRUE(call([second = std::move(second)](sd_bus_message*) {}));
    peers.client.reset();
    EXPECT_TRUE(held.expired());

    // Without a closure no reply is asked for.
    PeerConnection other;
    ASSERT_TRUE(other.client);
    sd_bus_message* m = nullptr;
    ASSERT_GE(sd_bus_message_new_method_call(other.client.get(), &m, nullptr, "/nowhere", "org.tovelo.Test",
                                             "Ping"),
              0);
    const MessagePtr owned(m);
    EXPECT_TRUE(callAsync(other.client.get(), m, nullptr));
    EXPECT_EQ(sd_bus_message_get_expect_reply(m), 0);
}

TEST(SdBusHelpers, ErrorsSayTheirMessageOrElseTheirName) {
    Error withMessage;
    sd_bus_error_set(withMessage.get(), SD_BUS_ERROR_ACCESS_DENIED, "Not yours to ask");
    EXPECT_TRUE(withMessage.isSet());
    EXPECT_EQ(withMessage.text(), "Not yours to ask");
    Error nameOnly;
    sd_bus_error_set(nameOnly.get(), SD_BUS_ERROR_ACCESS_DENIED, nullptr);
    EXPECT_EQ(nameOnly.text(), SD_BUS_ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Error().isSet());
}

}  // namespace
}  // namespace tovelo
