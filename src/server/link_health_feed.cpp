// The server's side of link health: a minute of closed motion windows summed into the published pause
// count, and the environment sample (Wi-Fi band, battery), each written on the main queue only when it
// changes.
#include <algorithm>

#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/queue.hpp"
#include "server/mouse_server.hpp"

namespace tovelo {

void MouseServer::updateLinkHealth(int64_t pauses, int64_t worstMs, int64_t packets) {
    const double now = clock_->uptime();
    pauseHistory_.push_back(PauseRecord{now, pauses, worstMs});
    std::erase_if(pauseHistory_,
                  [&](const PauseRecord& record) { return now - record.at > pauseHistorySeconds; });
    int64_t total = 0;
    int64_t worst = 0;
    for (const auto& record : pauseHistory_) {
        total += record.pauses;
        worst = std::max(worst, record.worstMs);
    }
    mainQueue_->async([weak = weak(), total, worst, packets] {
        if (auto self = weak.lock()) self->publishPauses(total, worst, packets);
    });
}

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
