#include "platform/system/wifi_band.hpp"

#include <linux/nl80211.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>

#include <memory>

namespace tovelo {

std::optional<WifiChannel> channelForFrequency(uint32_t f) {
    if (f == 2484) return WifiChannel{WifiBand::ghz2_4, 14};
    if (f >= 2412 && f <= 2472 && (f - 2407) % 5 == 0)
        return WifiChannel{WifiBand::ghz2_4, int((f - 2407) / 5)};
    // Japan's 4.9 GHz public-safety channels sit outside the three bands but have numbers of their own.
    if (f >= 4910 && f <= 4980 && f % 5 == 0) return WifiChannel{WifiBand::unknown, int((f - 4000) / 5)};
    if (f > 5000 && f < 5925 && f % 5 == 0) return WifiChannel{WifiBand::ghz5, int((f - 5000) / 5)};
    if (f == 5935) return WifiChannel{WifiBand::ghz6, 2};
    if (f >= 5955 && f <= 7115 && (f - 5950) % 5 == 0)
        return WifiChannel{WifiBand::ghz6, int((f - 5950) / 5)};
    // 60 GHz (802.11ad): channels 1..6 spaced 2160 MHz.
    if (f >= 58320 && f <= 70200 && (f - 56160) % 2160 == 0)
        return WifiChannel{WifiBand::unknown, int((f - 56160) / 2160)};
    return std::nullopt;
}

std::string wifiBandText(const WifiChannel& channel) {
    const char* prefix = "channel ";
    switch (channel.band) {
        case WifiBand::ghz2_4:
            prefix = "2.4 GHz, channel ";
            break;
        case WifiBand::ghz5:
            prefix = "5 GHz, channel ";
            break;
        case WifiBand::ghz6:
            prefix = "6 GHz, channel ";
            break;
        case WifiBand::unknown:
            break;
    }
    return prefix + std::to_string(channel.number);
}

namespace {

struct Candidate {
    uint32_t frequency = 0;
    bool isStation = false;
};

struct DumpState {
    std::optional<Candidate> best;
};

int onInterface(nl_msg* message, void* arg) {
    auto* state = static_cast<DumpState*>(arg);
    auto* header = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(message)));
    nlattr* attributes[NL80211_ATTR_MAX + 1] = {};
    if (nla_parse(attributes, NL80211_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0),
                  nullptr) < 0)
        return NL_SKIP;
    if (!attributes[NL80211_ATTR_WIPHY_FREQ]) return NL_SKIP;
    Candidate candidate;
    candidate.frequency = nla_get_u32(attributes[NL80211_ATTR_WIPHY_FREQ]);
    candidate.isStation = attributes[NL80211_ATTR_IFTYPE] &&
                          nla_get_u32(attributes[NL80211_ATTR_IFTYPE]) == NL80211_IFTYPE_STATION;
    if (!state->best || (candidate.isStation && !state->best->isStation)) state->best = candidate;
    return NL_SKIP;
}

int onFinish(nl_msg*, void* arg) {
    *static_cast<int*>(arg) = 0;
    return NL_STOP;
}

int onError(sockaddr_nl*, nlmsgerr* error, void* arg) {
    *static_cast<int*>(arg) = error->error;
    return NL_STOP;
}

}  // namespace

std::optional<WifiChannel> Nl80211WifiInfo::currentChannel() {
    std::unique_ptr<nl_sock, decltype(&nl_socket_free)> socket(nl_socket_alloc(), &nl_socket_free);
    if (!socket || genl_connect(socket.get()) < 0) return std::nullopt;
    const int family = genl_ctrl_resolve(socket.get(), NL80211_GENL_NAME);
    if (family < 0) return std::nullopt;  // no wireless driver registered nl80211

    std::unique_ptr<nl_msg, decltype(&nlmsg_free)> request(nlmsg_alloc(), &nlmsg_free);
    if (!request || !genlmsg_put(request.get(), NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, NLM_F_DUMP,
                                 NL80211_CMD_GET_INTERFACE, 0))
        return std::nullopt;

    DumpState state;
    int status = 1;
    std::unique_ptr<nl_cb, decltype(&nl_cb_put)> callbacks(nl_cb_alloc(NL_CB_DEFAULT), &nl_cb_put);
    if (!callbacks) return std::nullopt;
    nl_cb_set(callbacks.get(), NL_CB_VALID, NL_CB_CUSTOM, onInterface, &state);
    nl_cb_set(callbacks.get(), NL_CB_FINISH, NL_CB_CUSTOM, onFinish, &status);
    nl_cb_err(callbacks.get(), NL_CB_CUSTOM, onError, &status);
    if (nl_send_auto(socket.get(), request.get()) < 0) return std::nullopt;
    while (status > 0) {
        if (nl_recvmsgs(socket.get(), callbacks.get()) < 0) return std::nullopt;
    }
    if (status < 0 || !state.best) return std::nullopt;
    return channelForFrequency(state.best->frequency);
}

}  // namespace tovelo
