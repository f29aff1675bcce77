#include "transport/transport_status.hpp"

#include "platform/dispatch/queue.hpp"

namespace tovelo {

std::shared_ptr<TransportStatus> TransportStatus::create(std::shared_ptr<Queue> mainQueue) {
    return std::shared_ptr<TransportStatus>(new TransportStatus(std::move(mainQueue)));
}

void TransportStatus::postWifi(WifiStatus status) {
    mainQueue_->async([weak = weak_from_this(), status = std::move(status)]() mutable {
        if (auto self = weak.lock()) self->wifi.set(std::move(status));
    });
}

void TransportStatus::postBluetooth(BluetoothStatus status) {
    mainQueue_->async([weak = weak_from_this(), status = std::move(status)]() mutable {
        if (auto self = weak.lock()) self->bluetooth.set(std::move(status));
    });
}

}  // namespace tovelo
