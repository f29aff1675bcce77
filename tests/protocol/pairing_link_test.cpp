#include "protocol/pairing_link.hpp"

#include <gtest/gtest.h>

#include "platform/crypto/crypto.hpp"
#include "support/hex.hpp"

namespace tovelo {
namespace {

using test::hex;

const Uuid computer = *Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");
const Bytes counting = hex("000102030405060708090A0B0C0D0E0F");
const std::string id = "id=00112233-4455-6677-8899-AABBCCDDEEFF";
const std::string secret = "s=AAECAwQFBgcICQoLDA0ODw";  // `counting`, URL-safe without padding

std::optional<PairingLink> read(const std::string& query) {
    return PairingLink::fromUrl("tovelo://pair?" + query);
}

TEST(PairingLink, WritesTheSixItemsInOrder) {
    const PairingLink link{"Anna\xE2\x80\x99s Mac", computer, {"192.168.1.20", "10.0.0.3"}, 47321, counting};
    EXPECT_EQ(link.url(),
              "tovelo://pair?v=1&n=Anna%E2%80%99s%20Mac&id=00112233-4455-6677-8899-AABBCCDDEEFF"
              "&h=192.168.1.20,10.0.0.3&p=47321&s=AAECAwQFBgcICQoLDA0ODw");
    EXPECT_EQ(PairingLink::fromUrl(link.url()), link);
}

TEST(PairingLink, AnyNameRoundTrips) {
    const std::string names[] = {
        "",
        "a b&c=d#e+f%g/h?i;j",
        "%41%zz",
        "K\xC3\xBC"
        "che \xF0\x9F\x8D\xB3",
        "n=evil&p=1",
    };
    for (const std::string& name : names) {
        const PairingLink link{name, computer, {" spaced", "b"}, 80, counting};
        const std::string url = link.url();
        EXPECT_EQ(PairingLink::fromUrl(url), link) << url;
        // Readers that turn "+" into a space, or stop at "&", "=" or "#", still see the name whole.
        const std::string value = url.substr(url.find("&n=") + 3, url.find("&id=") - url.find("&n=") - 3);
        EXPECT_EQ(value.find_first_of("&=#+ "), std::string::npos) << value;
    }
}

TEST(PairingLink, SecretUsesUrlSafeBase64WithoutPadding) {
    const PairingLink link{"M", computer, {"h"}, 1, Bytes(16, 0xFF)};
    const std::string url = link.url();
    EXPECT_TRUE(url.ends_with("&s=" + std::string(21, '_') + "w")) << url;
    EXPECT_EQ(PairingLink::fromUrl(url), link);

    // The standard alphabet and padding are read too ("+/" and "==").
    auto standard = read(id + "&h=a&p=1&s=%2B%2F" + std::string(19, 'A') + "w%3D%3D");
    ASSERT_TRUE(standard);
    EXPECT_EQ(standard->secret, hex("FBF00000000000000000000000000003"));
    auto raw = read(id + "&h=a&p=1&s=+/" + std::string(19, 'A') + "w==");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->secret, standard->secret);
}

TEST(PairingLink, ReadsLenientFormsOfEachItem) {
    struct Case {
        std::string url;
        std::string name;
        std::vector<std::string> hosts;
        uint16_t port;
    };
    const std::string tail = "&" + id + "&" + secret;
    const Case cases[] = {
        {"tovelo://pair?h=a&p=80" + tail, "Computer", {"a"}, 80},  // no v, no n
        {"TOVELO://PAIR?v=1&n=X&h=a&p=80" + tail, "X", {"a"}, 80},
        {"ToVeLo://Pair/?n=&h=a&p=%2B80" + tail, "", {"a"}, 80},  // "+80"; empty name
        {"tovelo://pair?h=a,,b&p=0080" + tail, "Computer", {"a", "b"}, 80},
        {"tovelo://pair?h=,%20a,&p=65535" + tail, "Computer", {" a"}, 65535},
        {"tovelo://pair?n=first&n=second&h=a&p=1&p=2" + tail + "#fragment", "first", {"a"}, 1},
        {"tovelo://pair?n&h=a&p=1" + tail, "Computer", {"a"}, 1},  // a name without value is absent
        {"tovelo://pair?v&h=a&p=1" + tail, "Computer", {"a"}, 1},
        {"tovelo://user@pair:99?h=a&p=1&extra=x" + tail, "Computer", {"a"}, 1},
        {"tovelo://pair?h=a&p=1&id=00112233-4455-6677-8899-aabbccddeeff&" + secret, "Computer", {"a"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto link = PairingLink::fromUrl(c.url);
        ASSERT_TRUE(link);
        EXPECT_EQ(link->name, c.name);
        EXPECT_EQ(link->hosts, c.hosts);
        EXPECT_EQ(link->port, c.port);
        EXPECT_EQ(link->computerID, computer);
        EXPECT_EQ(link->secret, counting);
    }
}

TEST(PairingLink, RejectsInvalidLinks) {
    const std::string good = "&" + id + "&" + secret;
    const std::string invalid[] = {
        "",
        "tovelo:pair?h=a&p=80" + good,  // no host
        "tovelo://pair",
        "tovelo://pair/h=a",  // no query
        "tovel://pair?h=a&p=80" + good,
        "tovelo://pairs?h=a&p=80" + good,
        "http://pair?h=a&p=80" + good,
        "://pair?h=a&p=80" + good,
        // port
        "tovelo://pair?h=a&p=0" + good,
        "tovelo://pair?h=a&p=65536" + good,
        "tovelo://pair?h=a&p=-1" + good,
        "tovelo://pair?h=a&p=99999999999999999999" + good,
        "tovelo://pair?h=a&p=" + good,
        "tovelo://pair?h=a&p=+" + good,
        "tovelo://pair?h=a&p=8 0" + good,
        "tovelo://pair?h=a&p" + good,  // first p has no value: absent, even with a later one
        "tovelo://pair?h=a&p&p=80" + good,
        "tovelo://pair?h=a" + good,
        // hosts
        "tovelo://pair?h=,,&p=80" + good,
        "tovelo://pair?h=&p=80" + good,
        "tovelo://pair?p=80" + good,
        // version
        "tovelo://pair?v=2&h=a&p=80" + good,
        "tovelo://pair?v=&h=a&p=80" + good,
        "tovelo://pair?v=01&h=a&p=80" + good,
        // identifier
        "tovelo://pair?h=a&p=80&" + secret,
        "tovelo://pair?h=a&p=80&id=00112233445566778899AABBCCDDEEFF&" + secret,
        // secret
        "tovelo://pair?h=a&p=80&" + id,
        "tovelo://pair?h=a&p=80&" + id + "&s=AAECAwQFBgcICQoLDA0O",       // 15 bytes
        "tovelo://pair?h=a&p=80&" + id + "&s=AAECAwQFBgcICQoLDA0ODxA",    // 17 bytes
        "tovelo://pair?h=a&p=80&" + id + "&s=AAECAwQFBgcI=QoLDA0ODw",     // "=" in the middle
        "tovelo://pair?h=a&p=80&" + id + "&s=AAECAwQFBgcICQoLDA0OD*",     // outside both alphabets
        "tovelo://pair?h=a&p=80&" + id + "&s=AAECAwQFBgcI%20CQoLDA0ODw",  // whitespace
        // percent escapes
        "tovelo://pair?n=100%&h=a&p=80" + good,
        "tovelo://pair?n=%G1&h=a&p=80" + good,
        "tovelo://pair?n=%FF&h=a&p=80" + good,  // not UTF-8
        "tovelo://pa%2ir?h=a&p=80" + good,
    };
    for (const std::string& url : invalid) {
        EXPECT_EQ(PairingLink::fromUrl(url), std::nullopt) << url;
    }
}

TEST(PairingLink, RandomSecretComesFromTheSecureSource) {
    auto first = PairingLink::randomSecret();
    auto second = PairingLink::randomSecret();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), PairingLink::secretLength);
    EXPECT_NE(*first, *second);

    crypto::setRandomFunctionForTesting([](std::span<uint8_t>) { return false; });
    EXPECT_EQ(PairingLink::randomSecret(), std::nullopt);
    crypto::setRandomFunctionForTesting(nullptr);
}

}  // namespace
}  // namespace tovelo
