#include "store/approval_store.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "support/fake_settings_store.hpp"
#include "support/manual_scheduler.hpp"

namespace tovelo {
namespace {

using nlohmann::json;
using namespace std::chrono;

Uuid phoneId(uint8_t n) {
    std::array<uint8_t, 16> raw{};
    raw[0] = 0xab;
    raw[15] = n;
    raw[14] = 0x0f;
    return Uuid(raw);
}

Bytes key(uint8_t fill) {
    return Bytes(32, fill);
}

std::string asText(const std::vector<uint8_t>& data) {
    return {data.begin(), data.end()};
}
std::vector<uint8_t> asData(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<std::string> names(const std::vector<ApprovedPhone>& phones) {
    std::vector<std::string> out;
    for (const auto& p : phones) out.push_back(p.name);
    return out;
}

class ApprovalStoreTest : public ::testing::Test {
  protected:
    // The names in the order they are stored, as opposed to the order load() sorts them into.
    std::vector<std::string> storedNames() const {
        std::vector<std::string> out;
        for (const auto& entry : json::parse(asText(*defaults->readData("approvedPhones"))))
            out.push_back(entry.at("name"));
        return out;
    }

    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeSettingsStore> defaults = std::make_shared<FakeSettingsStore>();
    ApprovalStore store{defaults, clock};
};

TEST_F(ApprovalStoreTest, FreshInstallationKnowsNoPhone) {
    EXPECT_EQ(store.key, "approvedPhones");
    EXPECT_TRUE(store.load().empty());
    EXPECT_EQ(store.pairingKeyFor(phoneId(1)), std::nullopt);
    defaults->writeText("approvedPhones", "[]");  // present but not data
    EXPECT_TRUE(store.load().empty());
}

TEST_F(ApprovalStoreTest, NewestApprovalComesFirstAndReapprovalReplacesTheEntry) {
    store.approve(phoneId(1), "Anna's phone", key(0xa1));
    clock->advance(60);
    store.approve(phoneId(2), "Ben's phone", key(0xb1));
    EXPECT_EQ(names(store.load()), (std::vector<std::string>{"Ben's phone", "Anna's phone"}));
    EXPECT_EQ(store.pairingKeyFor(phoneId(1)), key(0xa1));
    EXPECT_EQ(store.pairingKeyFor(phoneId(2)), key(0xb1));

    clock->advance(60);
    store.approve(phoneId(1), "Anna's new phone", key(0xa2));
    const auto phones = store.load();
    ASSERT_EQ(phones.size(), 2u);
    EXPECT_EQ(phones[0], (ApprovedPhone{phoneId(1), "Anna's new phone", clock->now(), key(0xa2)}));
    EXPECT_EQ(phones[1].id, phoneId(2));
    EXPECT_EQ(store.pairingKeyFor(phoneId(3)), std::nullopt);
}

TEST_F(ApprovalStoreTest, ChangesRewriteTheListNewestFirst) {
    const auto t0 = clock->now();
    // Stored oldest first, as another writer might have left it.
    store.save({{phoneId(1), "old", t0, key(1)}, {phoneId(2), "new", t0 + hours(1), key(2)}});
    EXPECT_EQ(names(store.load()), (std::vector<std::string>{"new", "old"}));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"old", "new"})) << "load never writes";

    store.remove(phoneId(9));  // unknown: same entries, rewritten in load order
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"new", "old"}));
    store.remove(phoneId(2));
    EXPECT_EQ(names(store.load()), (std::vector<std::string>{"old"}));
}

TEST_F(ApprovalStoreTest, EqualDatesKeepTheirStoredOrder) {
    const auto t = clock->now();
    store.save({{phoneId(1), "b", t, key(1)},
                {phoneId(2), "a", t, key(2)},
                {phoneId(3), "newest", t + seconds(1), key(3)},
                {phoneId(4), "c", t, key(4)}});
    EXPECT_EQ(names(store.load()), (std::vector<std::string>{"newest", "b", "a", "c"}));
}

TEST_F(ApprovalStoreTest, WritesTheDocumentOtherReadersExpect) {
    const auto date = approvalReferenceDate + milliseconds(754'012'345'678);
    const Uuid id = *Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    store.save({{id, "Zoë's \"phone\"", date, Bytes{0xfb, 0xff, 0xbf, 0x00}}});
    const json document = json::parse(asText(*defaults->readData("approvedPhones")));
    ASSERT_TRUE(document.is_array());
    ASSERT_EQ(document.size(), 1u);
    const json& entry = document[0];
    EXPECT_EQ(entry.size(), 4u);
    EXPECT_EQ(entry.at("id"), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(entry.at("name"), "Zoë's \"phone\"");
    ASSERT_TRUE(entry.at("approvedAt").is_number_float());
    EXPECT_DOUBLE_EQ(entry.at("approvedAt").get<double>(), 754012345.678);
    EXPECT_EQ(entry.at("pairingKey"), "+/+/AA==");  // standard alphabet, padded
}

TEST_F(ApprovalStoreTest, DecodesAnyConformingWriterAndCountsFromTheReferenceDate) {
    // Member order, whitespace, escaped slashes and integer dates are all the writer's business.
    const std::string text =
        R"([ {"pairingKey":"q\/+7q\/+7q\/+7q\/+7q\/+7q\/+7q\/+7q\/+7q\/+7q\/+7q\/8=","approvedAt":0,)"
        R"("name":"A\/B","id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","extra":1},
        {"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4E","name":"C","approvedAt":-1.5,
         "pairingKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="} ])";
    defaults->writeData("approvedPhones", asData(text));
    const auto phones = store.load();
    ASSERT_EQ(phones.size(), 2u);
    EXPECT_EQ(phones[0].name, "A/B");
    EXPECT_EQ(phones[0].approvedAt, sys_days(year(2001) / January / 1));
    Bytes firstKey;
    for (int i = 0; i < 10; ++i) firstKey.insert(firstKey.end(), {0xab, 0xff, 0xbb});
    firstKey.insert(firstKey.end(), {0xab, 0xff});
    EXPECT_EQ(phones[0].pairingKey, firstKey);
    EXPECT_EQ(phones[0].id.text(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(phones[1].approvedAt,
              sys_days(year(2000) / December / 31) + hours(23) + minutes(59) + milliseconds(58'500));
    EXPECT_EQ(phones[1].pairingKey, Bytes(32, 0));
}

TEST_F(ApprovalStoreTest, OneMalformedEntryMakesTheWholeListUnreadableAndLeavesItStored) {
    const std::string good = R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","name":"A","approvedAt":1,)"
                             R"("pairingKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})";
    // Keys that decode, but not to the 32 bytes a handshake makes.
    const auto withKey = [&](const std::string& key) {
        return "[" + good + R"(,{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4E","name":"B","approvedAt":1,)" +
               R"("pairingKey":")" + key + R"("}])";
    };
    struct Case {
        const char* why;
        std::string text;
    };
    const Case cases[] = {
        {"not JSON", "[" + good},
        {"not an array", good},
        {"entry not an object", "[" + good + ", 3]"},
        {"id missing", R"([{"name":"B","approvedAt":1,"pairingKey":"AAAA"}])"},
        {"name missing",
         R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4E","approvedAt":1,"pairingKey":"AAAA"}])"},
        {"date missing", R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4E","name":"B","pairingKey":"AAAA"}])"},
        {"key missing", R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4E","name":"B","approvedAt":1}])"},
        {"key not Base64",
         "[" + good +
             R"(,{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4E","name":"B","approvedAt":1,"pairingKey":"AAA"}])"},
        {"key URL-safe",
         R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4E","name":"B","approvedAt":1,"pairingKey":"-_-_"}])"},
        {"key empty", withKey("")},
        {"key of 31 bytes", withKey("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==")},
        {"key of 33 bytes", withKey("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")},
        {"id not a UUID", R"([{"id":"phone-1","name":"B","approvedAt":1,"pairingKey":"AAAA"}])"},
        {"name not text",
         R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4E","name":7,"approvedAt":1,"pairingKey":"AAAA"}])"},
        {"date as text",
         R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4E","name":"B","approvedAt":"1","pairingKey":"AAAA"}])"},
        {"null member",
         R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4E","name":null,"approvedAt":1,"pairingKey":"AAAA"}])"},
    };
    for (const auto& c : cases) {
        defaults->writeData("approvedPhones", asData(c.text));
        EXPECT_TRUE(store.load().empty()) << c.why;
        EXPECT_EQ(store.pairingKeyFor(phoneId(1)), std::nullopt) << c.why;
        EXPECT_EQ(asText(*defaults->readData("approvedPhones")), c.text) << c.why;
    }
}

// Approving a phone while the stored list cannot be read must not wipe every approved phone for good:
// the unreadable document is kept under a key of its own first.
TEST_F(ApprovalStoreTest, ChangingAnUnreadableListKeepsTheOldDocument) {
    const std::string broken1 = R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4E","name":"B"}])";
    defaults->writeData("approvedPhones", asData(broken1));
    store.approve(phoneId(1), "A", key(1));
    EXPECT_EQ(names(store.load()), (std::vector<std::string>{"A"}));
    EXPECT_EQ(asText(*defaults->readData("approvedPhones.unreadable")), broken1);

    store.remove(phoneId(1));  // readable now: nothing more is set aside
    EXPECT_FALSE(defaults->has("approvedPhones.unreadable.2"));

    const std::string broken2 = "{";
    defaults->writeData("approvedPhones", asData(broken2));
    store.remove(phoneId(1));
    store.remove(phoneId(1));
    EXPECT_EQ(asText(*defaults->readData("approvedPhones.unreadable")), broken1) << "an older copy stays";
    EXPECT_EQ(asText(*defaults->readData("approvedPhones.unreadable.2")), broken2);
    EXPECT_FALSE(defaults->has("approvedPhones.unreadable.3"));
    EXPECT_TRUE(store.load().empty());
}

TEST_F(ApprovalStoreTest, ConcurrentApprovalsAndRemovalsLoseNoChange) {
    ApprovalStore onSystemClock(defaults);
    for (uint8_t n = 0; n < 50; ++n) onSystemClock.approve(phoneId(n), "old", key(n));
    // One thread approves new phones while another forgets the old ones, as the server queue and the
    // main thread may.
    std::thread approving([&] {
        for (uint8_t n = 100; n < 150; ++n) onSystemClock.approve(phoneId(n), "new", key(n));
    });
    std::thread removing([&] {
        for (uint8_t n = 0; n < 50; ++n) onSystemClock.remove(phoneId(n));
    });
    approving.join();
    removing.join();
    const auto phones = onSystemClock.load();
    EXPECT_EQ(phones.size(), 50u);
    for (uint8_t n = 100; n < 150; ++n) EXPECT_EQ(onSystemClock.pairingKeyFor(phoneId(n)), key(n)) << int(n);
}

}  // namespace
}  // namespace tovelo
