// BluetoothServer: the adapter's states as the transport's status, adding the service and advertising (and
// holding advertising back for a Wi-Fi phone), one session per central fed by its writes, and the receiver's
// stream cut into notifications that leave in order.
#include "transport/bluetooth_server.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "platform/dispatch/queue.hpp"
#include "protocol/tovelo_service.hpp"
#include "server/client_session.hpp"
#include "server/mouse_server.hpp"

namespace tovelo {

std::shared_ptr<BluetoothServer> BluetoothServer::create(const std::shared_ptr<MouseServer>& server,
                                                         std::shared_ptr<GattPeripheral> peripheral,
                                                         std::shared_ptr<TransportStatus> status) {
    return std::shared_ptr<BluetoothServer>(
        new BluetoothServer(server, std::move(peripheral), std::move(status)));
}

BluetoothServer::BluetoothServer(const std::shared_ptr<MouseServer>& server,
                                 std::shared_ptr<GattPeripheral> peripheral,
                                 std::shared_ptr<TransportStatus> status)
    : server_(server), peripheral_(std::move(peripheral)), status_(std::move(status)) {}

BluetoothServer::~BluetoothServer() {
    // Quietly: the peripheral's handlers hold this object weakly and stay silent once it is gone.
    if (started_) peripheral_->stop();
}

std::string BluetoothServer::advertisedName(std::string_view localName) {
    // The advertising packet has little room: cut long names, and never inside a character, which would
    // leave phones an invalid UTF-8 name.
    return std::string(utf8::prefixAtBoundary(localName, advertisedNameLimit));
}

std::size_t BluetoothServer::chunkSize(uint16_t mtu) {
    const std::size_t usable = mtu > attributeHeaderSize ? mtu - attributeHeaderSize : 0;
    return std::max(minimumChunk, usable);
}

void BluetoothServer::post(BluetoothStatus::State state, std::string detail) const {
    status_->postBluetooth(BluetoothStatus{state, std::move(detail)});
}

void BluetoothServer::start(const std::string& localName) {
    localName_ = localName;
    if (started_) return;
    started_ = true;
    const std::weak_ptr<BluetoothServer> weak = weak_from_this();
    peripheral_->start(GattPeripheral::Handlers{
        .stateChanged =
            [weak](GattPeripheral::State state) {
                if (auto self = weak.lock()) self->stateChanged(state);
            },
        .serviceAdded =
            [weak](const std::optional<std::string>& error) {
                if (auto self = weak.lock()) self->serviceAddedAnswer(error);
            },
        .advertisingStarted =
            [weak](const std::optional<std::string>& error) {
                if (auto self = weak.lock()) self->advertisingStartedAnswer(error);
            },
        .written =
            [weak](const std::string& central, ByteView value, uint16_t mtu) {
                auto self = weak.lock();
                return self ? self->written(central, value, mtu) : GattPeripheral::WriteAnswer::refused;
            },
        .centralLeft =
            [weak](const std::string& central) {
                if (auto self = weak.lock()) self->centralLeft(central);
            },
        .subscribersGone =
            [weak] {
                if (auto self = weak.lock()) self->subscribersGone();
            },
        .readyToNotify =
            [weak] {
                if (auto self = weak.lock()) self->flushNotifications();
            },
    });
}

void BluetoothServer::stop() {
    if (started_) peripheral_->stop();
    // Only at shutdown: the server is not told about these sessions.
    centrals_.clear();
    contenders_.clear();
    heldOff_.clear();
}

void BluetoothServer::stateChanged(GattPeripheral::State state) {
    state_ = state;
    switch (state) {
        case GattPeripheral::State::unsupported:
            post(BluetoothStatus::State::unsupported);
            break;
        case GattPeripheral::State::unauthorized:
            post(BluetoothStatus::State::unauthorized);
            break;
        case GattPeripheral::State::poweredOff:
            post(BluetoothStatus::State::poweredOff);
            break;
        case GattPeripheral::State::unknown:
            post(BluetoothStatus::State::starting);
            break;
        case GattPeripheral::State::poweredOn:
            post(BluetoothStatus::State::starting);
            // Each time from scratch: a restarted bluetoothd or another adapter knows nothing of us.
            serviceAdded_ = false;
            peripheral_->removeServices();
            peripheral_->addService(GattLayout{
                .serviceUUID = std::string(ToveloService::serviceUUID),
                .commandUUID = std::string(ToveloService::commandUUID),
                .statusUUID = std::string(ToveloService::statusUUID),
            });
            break;
    }
}

void BluetoothServer::serviceAddedAnswer(const std::optional<std::string>& error) {
    if (error) {
        post(BluetoothStatus::State::serviceFailed, *error);
        return;
    }
    serviceAdded_ = true;
    if (!advertisingPaused_) startAdvertising();
}

void BluetoothServer::startAdvertising() {
    peripheral_->startAdvertising(Advertisement{
        .serviceUUIDs = {std::string(ToveloService::serviceUUID)},
        .localName = advertisedName(localName_),
    });
}

void BluetoothServer::advertisingStartedAnswer(const std::optional<std::string>& error) {
    if (error) {
        post(BluetoothStatus::State::advertisingFailed, *error);
    } else {
        post(BluetoothStatus::State::ready);
    }
}

void BluetoothServer::setAdvertisingPaused(bool paused) {
    if (paused == advertisingPaused_) return;
    advertisingPaused_ = paused;
    if (state_ != GattPeripheral::State::poweredOn || !serviceAdded_) return;  // applied once it is added
    if (paused) {
        peripheral_->stopAdvertising();
        post(BluetoothStatus::State::paused);
    } else {
        startAdvertising();
    }
}

BluetoothServer::Central* BluetoothServer::sessionFor(const std::string& central) {
    auto found = centrals_.find(central);
    if (found != centrals_.end()) return &found->second;
    const auto server = server_.lock();
    if (!server) return nullptr;
    const std::weak_ptr<BluetoothServer> weak = weak_from_this();
    const uint64_t serial = nextSerial_++;
    auto session = server->makeSession(
        ClientSession::Transport::bluetooth,
        [weak, central, serial](ByteView bytes) {
            if (auto self = weak.lock()) self->enqueueNotifications(bytes, central, serial);
        },
        [weak, central, serial] {
            if (auto self = weak.lock()) self->closeCentral(central, serial);
        });
    if (!session) return nullptr;  // no secure randomness: refuse rather than run a predictable channel
    centrals_[central] = Central{session, serial, 0};
    server->addSession(session);
    // Holding the only slot costs a central nothing but a write now and then: one that does not say
    // hello at once makes way.
    server->queue()->asyncAfter(helloDeadline, [weak, central, serial] {
        if (auto self = weak.lock()) self->helloDeadlinePassed(central, serial);
    });
    // Turned away by the caps on unapproved sessions, it was closed and its central forgotten at once.
    found = centrals_.find(central);
    return found != centrals_.end() ? &found->second : nullptr;
}

GattPeripheral::WriteAnswer BluetoothServer::written(const std::string& central, ByteView value,
                                                     uint16_t mtu) {
    // Notifications reach every central that subscribed, so only one phone is served at a time: a second
    // one would hear the first one's stream. It is refused until the first one leaves, unless the first
    // is not yet approved and the second says hello as a phone paired before.
    bool kept = false;  // this write is among the bytes kept for the central
    if (!centrals_.empty() && centrals_.find(central) == centrals_.end()) {
        kept = true;
        switch (contend(central, value)) {
            case Contest::waiting:
                return GattPeripheral::WriteAnswer::accepted;
            case Contest::refused:
                return GattPeripheral::WriteAnswer::refused;
            case Contest::takesOver:
                while (!centrals_.empty()) endCentral(centrals_.begin());
                break;
        }
    } else if (centrals_.empty() && heldOff_.count(central)) {
        return GattPeripheral::WriteAnswer::refused;
    }
    // What it wrote while it waited comes first.
    Bytes earlier;
    if (auto contender = contenders_.find(central); contender != contenders_.end()) {
        earlier = std::move(contender->second.bytes);
        contenders_.erase(contender);
        if (!kept) appendBytes(earlier, value);
        value = earlier;
    }
    Central* entry = sessionFor(central);
    if (!entry) return GattPeripheral::WriteAnswer::refused;
    if (mtu != 0) entry->mtu = mtu;
    if (value.empty()) return GattPeripheral::WriteAnswer::accepted;
    // Our own reference: a frame may end the session and with it the entry.
    const auto session = entry->session;
    if (auto server = server_.lock()) server->receiveBytes(value, session);
    return GattPeripheral::WriteAnswer::accepted;
}

BluetoothServer::Contest BluetoothServer::contend(const std::string& central, ByteView value) {
    const auto server = server_.lock();
    const auto& holder = centrals_.begin()->second.session;
    if (!server || holder->state == ClientSession::State::approved || heldOff_.count(central)) {
        contenders_.erase(central);
        return Contest::refused;
    }
    auto found = contenders_.find(central);
    if (found == contenders_.end()) {
        if (contenders_.size() >= maxContenders) return Contest::refused;
        found = contenders_.try_emplace(central).first;
    }
    Contender& contender = found->second;
    std::optional<Uuid> clientID;
    bool other = false;  // a frame before the hello, or one that is no hello
    contender.parser.feed(value, [&](Frame&& frame) {
        if (clientID || other) return;
        if (const auto* hello = std::get_if<Frame::ClientHello>(&frame.value))
            clientID = hello->clientID;
        else
            other = true;
    });
    appendBytes(contender.bytes, value);
    // Whole frames that did not decode say no hello either.
    if (!clientID && contender.parser.buffered() == 0 && !contender.bytes.empty()) other = true;
    if (!clientID && !other && contender.bytes.size() <= contenderBytesLimit) return Contest::waiting;
    if (clientID && server->hasPairingKey(*clientID)) return Contest::takesOver;
    contenders_.erase(found);
    return Contest::refused;
}

void BluetoothServer::helloDeadlinePassed(const std::string& central, uint64_t serial) {
    auto entry = centrals_.find(central);
    if (entry == centrals_.end() || entry->second.serial != serial || entry->second.session->clientID) return;
    holdOff(central);
    endCentral(entry);
}

void BluetoothServer::holdOff(const std::string& central) {
    const auto server = server_.lock();
    if (!server) return;
    const uint64_t hold = nextHold_++;
    heldOff_[central] = hold;
    server->queue()->asyncAfter(retakeDelay, [weak = weak_from_this(), central, hold] {
        auto self = weak.lock();
        if (!self) return;
        auto found = self->heldOff_.find(central);
        if (found != self->heldOff_.end() && found->second == hold) self->heldOff_.erase(found);
    });
}

void BluetoothServer::closeCentral(const std::string& central, uint64_t serial) {
    auto entry = centrals_.find(central);
    if (entry == centrals_.end() || entry->second.serial != serial) return;
    // Ended before approval (its handshake ran out of time, or it was refused): others get a turn first.
    if (entry->second.session->state != ClientSession::State::approved) holdOff(central);
    endCentral(entry);
}

void BluetoothServer::centralLeft(const std::string& central) {
    contenders_.erase(central);
    auto entry = centrals_.find(central);
    if (entry != centrals_.end()) endCentral(entry);
}

void BluetoothServer::subscribersGone() {
    // Nobody hears the status characteristic any more: no phone can go on.
    while (!centrals_.empty()) endCentral(centrals_.begin());
}

void BluetoothServer::endCentral(std::map<std::string, Central, std::less<>>::iterator entry) {
    const auto session = entry->second.session;
    const std::string central = entry->first;
    centrals_.erase(entry);
    // What was still meant for it must not reach whoever is served next.
    std::erase_if(pending_, [&](const Chunk& chunk) { return chunk.central == central; });
    if (auto server = server_.lock()) server->removeSession(session);
}

void BluetoothServer::enqueueNotifications(ByteView bytes, const std::string& central, uint64_t serial) {
    auto entry = centrals_.find(central);
    // A session that has been closed writes nothing more.
    if (entry == centrals_.end() || entry->second.serial != serial) return;
    const std::size_t chunk = chunkSize(entry->second.mtu);
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        const auto piece = bytes.subspan(at, std::min(chunk, bytes.size() - at));
        pending_.push_back(Chunk{central, Bytes(piece.begin(), piece.end())});
    }
    flushNotifications();
}

void BluetoothServer::flushNotifications() {
    if (!started_) return;
    while (!pending_.empty()) {
        const Chunk& chunk = pending_.front();
        if (!peripheral_->notify(chunk.central, chunk.bytes)) return;  // resumed by readyToNotify
        pending_.pop_front();
    }
}

}  // namespace tovelo
