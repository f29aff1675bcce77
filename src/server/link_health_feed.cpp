// The server's side of link health: the pause count input dispatch sums up and the environment sample
// (Wi-Fi band, battery), each written on the main queue only when it changes.
#include <algorithm>

#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/queue.hpp"
#include "server/mouse_server.hpp"

namespace tovelo {

void MouseServer::publishPauses(int64_t pauses, int64_t worstMs, int64_t packets) {
    LinkHealth health = linkHealth.get();
    health.pauses = pauses;
    health.worstPauseMs = worstMs;
    health.pointerActive = packets > 0;
    if (!(health == linkHealth.get())) linkHealth.set(std::move(health));
}

void MouseServer::publishEnvironment(std::optional<std::string> band, bool on2GHz, bool onBattery) {
    LinkHealth health = linkHealth.get();
    health.wifiBand = std::move(band);
    health.on2GHz = on2GHz;
    health.onBattery = onBattery;
    if (!(health == linkHealth.get())) linkHealth.set(std::move(health));
}

void MouseServer::publishEnvironment(const std::optional<WifiChannel>& channel, bool onBattery) {
    if (!channel) {
        publishEnvironment(std::nullopt, false, onBattery);
        return;
    }
    publishEnvironment(wifiBandText(*channel), channel->band == WifiBand::ghz2_4, onBattery);
}

}  // namespace tovelo
