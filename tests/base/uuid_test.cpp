#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include "support/hex.hpp"

namespace tovelo {
namespace {

TEST(Uuid, TextAndBytesFollowRfc4122Order) {
    auto uuid = Uuid::parse("7a3b0001-9c5e-4d2a-8f31-2b6e1c0d4a10");
    ASSERT_TRUE(uuid);
    EXPECT_TRUE(equalBytes(uuid->view(), test::hex("7A3B0001 9C5E 4D2A 8F31 2B6E1C0D4A10")));
    EXPECT_EQ(uuid->text(), "7A3B0001-9C5E-4D2A-8F31-2B6E1C0D4A10");
    EXPECT_EQ(Uuid::fromBytes(uuid->view()), uuid);
}

TEST(Uuid, RejectsMalformedInput) {
    const char* texts[] = {"",
                           "7A3B0001-9C5E-4D2A-8F31-2B6E1C0D4A1",
                           "7A3B0001-9C5E-4D2A-8F31-2B6E1C0D4A100",
                           "7A3B00019C5E-4D2A-8F31-2B6E1C0D4A10-",
                           "7A3B0001-9C5E-4D2A-8F31-2B6E1C0D4AG0",
                           "{7A3B0001-9C5E-4D2A-8F31-2B6E1C0D4A}"};
    for (const char* text : texts) EXPECT_EQ(Uuid::parse(text), std::nullopt) << text;
    EXPECT_EQ(Uuid::fromBytes(Bytes(15)), std::nullopt);
    EXPECT_EQ(Uuid::fromBytes(Bytes(17)), std::nullopt);
}

TEST(Uuid, RandomBytesBecomeAVersion4Uuid) {
    std::array<uint8_t, 16> raw;
    raw.fill(0xFF);
    EXPECT_EQ(Uuid::fromRandomBytes(raw).text(), "FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF");
    raw.fill(0x00);
    EXPECT_EQ(Uuid::fromRandomBytes(raw).text(), "00000000-0000-4000-8000-000000000000");
}

}  // namespace
}  // namespace tovelo
