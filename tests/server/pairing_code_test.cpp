// Pairing codes: the link's contents, its timed hiding that never hides a newer link, and the host
// addresses it lists.
#include "server_fixture.hpp"

namespace tovelo::test {
namespace {

class PairingCodes : public ServerFixture {};

InterfaceAddress up(std::string name, std::string host) {
    return {std::move(name), std::move(host), true, true, false};
}

TEST_F(PairingCodes, HostsAreReachableIPv4AddressesInNaturalOrderThenTheHostName) {
    addresses->addresses = {
        up("en0", "192.168.1.20"),
        up("en10", "10.0.0.5"),
        up("en2", "169.254.7.1"),                // link-local
        {"lo0", "127.0.0.1", true, true, true},  // loopback
        up("utun3", "100.64.0.2"),               // a tunnel
        up("bridge100", "192.168.2.1"),
        up("wlan0", "192.168.1.21"),
        up("eth0", "172.16.0.9"),
        up("docker0", "172.17.0.1"),  // containers: not reachable from a phone
        up("br-5f2a", "172.18.0.1"),
        up("br0", "192.168.3.1"),
        {"en3", "192.168.9.9", true, false, false},  // not running
        {"en4", "192.168.9.8", false, true, false},  // down
        up("en0", "192.168.1.22"),                   // a second address keeps its place
    };
    EXPECT_EQ(server->localAddresses(),
              (std::vector<std::string>{"192.168.3.1", "192.168.2.1", "192.168.1.20", "192.168.1.22",
                                        "10.0.0.5", "172.16.0.9", "192.168.1.21", "studio.local"}));

    addresses->addresses = {up("en0", "192.168.1.20"),
                            up("en10", "10.0.0.5"),
                            up("en2", "169.254.7.1"),
                            {"lo0", "127.0.0.1", true, true, true},
                            up("utun3", "100.64.0.2")};
    EXPECT_EQ(server->localAddresses(),
              (std::vector<std::string>{"192.168.1.20", "10.0.0.5", "studio.local"}));

    addresses->addresses.clear();
    addresses->hostName.reset();
    EXPECT_TRUE(server->localAddresses().empty());
}

TEST(SystemLocalAddresses, ReportTheLoopbackInterfaceAsSuch) {
    auto system = makeSystemLocalAddresses();
    const auto addresses = system->ipv4Addresses();
    const auto loopback = std::find_if(addresses.begin(), addresses.end(),
                                       [](const InterfaceAddress& a) { return a.host == "127.0.0.1"; });
    ASSERT_NE(loopback, addresses.end());
    EXPECT_TRUE(loopback->isLoopback);
    EXPECT_TRUE(loopback->isUp);
    // The multicast name is whatever the DNS-SD side reports, and nothing without it.
    EXPECT_EQ(system->multicastHostName(), std::nullopt);
    EXPECT_EQ(makeSystemLocalAddresses([] {
                  return std::optional<std::string>("studio-2.local");
              })->multicastHostName(),
              "studio-2.local");
}

TEST_F(PairingCodes, LinkCarriesTheComputerAndThePortInUse) {
    addresses->addresses = {up("en0", "192.168.1.20")};
    server->showPairingCode();
    settle();
    auto link = server->pairingLink.get();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->name, "Studio");
    EXPECT_EQ(link->computerID, server->computerID());
    EXPECT_EQ(link->hosts, (std::vector<std::string>{"192.168.1.20", "studio.local"}));
    EXPECT_EQ(link->port, 47321) << "the preferred port while the bound one is unknown";
    EXPECT_EQ(link->secret.size(), PairingLink::secretLength);

    server->setTcpPort(40123);
    server->showPairingCode();
    settle();
    EXPECT_EQ(server->pairingLink.get()->port, 40123);
    EXPECT_NE(server->pairingLink.get()->secret, link->secret);
}

TEST_F(PairingCodes, EachLinkHidesAfterTenMinutesWithoutHidingANewerOne) {
    server->showPairingCode();
    settle();
    const Bytes first = server->pairingLink.get()->secret;
    advance(60);
    server->showPairingCode();
    settle();
    const Bytes second = server->pairingLink.get()->secret;

    advance(540.5);  // the first link's time is up
    ASSERT_TRUE(server->pairingLink.get());
    EXPECT_EQ(server->pairingLink.get()->secret, second);
    advance(60);
    EXPECT_FALSE(server->pairingLink.get());
    EXPECT_NE(first, second);
}

TEST_F(PairingCodes, ApprovingWithAnOlderSecretLeavesTheShownLink) {
    server->showPairingCode();
    settle();
    const Bytes older = server->pairingLink.get()->secret;
    server->showPairingCode();
    settle();
    const Bytes shown = server->pairingLink.get()->secret;

    auto conn = connect(phoneID(1));
    establish(conn);
    send(conn, conn.phone->linkAuth(older));
    EXPECT_EQ(conn.session->state, ClientSession::State::approved);
    EXPECT_EQ(server->pairingLink.get()->secret, shown);
}

TEST_F(PairingCodes, ApprovingByTheComparedCodeLeavesTheShownLink) {
    server->showPairingCode();
    settle();
    const Bytes shown = server->pairingLink.get()->secret;

    auto conn = connect(phoneID(1));
    establish(conn);
    send(conn, conn.phone->needsPairing());
    dialog->questions.at(0).answer(true);
    settle();
    EXPECT_EQ(conn.session->state, ClientSession::State::approved);
    EXPECT_EQ(server->approvedPhones.get().size(), 1u);
    ASSERT_TRUE(server->pairingLink.get());
    EXPECT_EQ(server->pairingLink.get()->secret, shown);
}

}  // namespace
}  // namespace tovelo::test
