// BluetoothServer: how phones within Bluetooth range reach the receiver without a shared network. The
// computer is a Bluetooth LE peripheral with one GATT service: a phone (a central) writes the framed stream
// into the command characteristic and hears the receiver's stream as notifications of the status
// characteristic, cut into chunks that fit its link. Each central gets one ClientSession; the state of
// the adapter is reported as a BluetoothStatus. Every operation and callback runs on the server queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "platform/bluez/gatt_peripheral.hpp"
#include "protocol/frame_parser.hpp"
#include "server/advertising_control.hpp"
#include "transport/transport_status.hpp"

namespace tovelo {

class ClientSession;
class MouseServer;

class BluetoothServer final : public AdvertisingControl,
                              public std::enable_shared_from_this<BluetoothServer> {
  public:
    static constexpr std::size_t minimumChunk = 20;         // bytes of a notification, whatever the link says
    static constexpr std::size_t attributeHeaderSize = 3;   // bytes of an ATT MTU that carry no value
    static constexpr std::size_t advertisedNameLimit = 24;  // UTF-8 bytes of the advertised name
    // Seconds a central has from its first write to say hello before it loses the slot, and seconds a
    // central that lost it so, or whose unapproved session the server ended, waits to take it again.
    static constexpr double helloDeadline = 1.0;
    static constexpr double retakeDelay = 5.0;
    // Bytes kept of a central writing while another holds the slot unapproved, until its hello is whole:
    // one hello fits. At most this many such centrals are heard at once.
    static constexpr std::size_t contenderBytesLimit = 256;
    static constexpr std::size_t maxContenders = 8;

    // The server is held weakly: the transport never keeps it alive. Its state goes to status.
    static std::shared_ptr<BluetoothServer> create(const std::shared_ptr<MouseServer>& server,
                                                   std::shared_ptr<GattPeripheral> peripheral,
                                                   std::shared_ptr<TransportStatus> status);
    ~BluetoothServer() override;
    BluetoothServer(const BluetoothServer&) = delete;
    BluetoothServer& operator=(const BluetoothServer&) = delete;

    // Stores the name to advertise and, the first time, starts the peripheral; a later call only
    // replaces the name, which takes effect at the next advertising start.
    void start(const std::string& localName);
    // At shutdown: stops advertising, removes the service and forgets the centrals without telling the
    // server.
    void stop();
    void setAdvertisingPaused(bool paused) override;

    // The advertised local name: the first 24 bytes of the name when they end on a character boundary,
    // otherwise the whole name.
    static std::string advertisedName(std::string_view localName);
    // The notification size for a link of this ATT MTU (0 when unknown).
    static std::size_t chunkSize(uint16_t mtu);

    // ---- Inspection for tests (server queue) ----
    bool advertisingPaused() const { return advertisingPaused_; }
    bool serviceAdded() const { return serviceAdded_; }
    std::size_t centralCount() const { return centrals_.size(); }
    std::size_t pendingChunks() const { return pending_.size(); }

  private:
    struct Central {
        std::shared_ptr<ClientSession> session;
        uint64_t serial = 0;  // tells this central's sessions apart
        uint16_t mtu = 0;
    };
    struct Chunk {
        std::string central;
        Bytes bytes;
    };
    // A central writing while another one holds the slot before approval: its bytes are kept until its
    // hello shows whether it may take the slot over.
    struct Contender {
        FrameParser parser;
        Bytes bytes;
    };
    enum class Contest { waiting, refused, takesOver };

    BluetoothServer(const std::shared_ptr<MouseServer>& server, std::shared_ptr<GattPeripheral> peripheral,
                    std::shared_ptr<TransportStatus> status);

    void stateChanged(GattPeripheral::State state);
    void serviceAddedAnswer(const std::optional<std::string>& error);
    void advertisingStartedAnswer(const std::optional<std::string>& error);
    GattPeripheral::WriteAnswer written(const std::string& central, ByteView value, uint16_t mtu);
    void centralLeft(const std::string& central);
    void subscribersGone();

    Central* sessionFor(const std::string& central);
    Contest contend(const std::string& central, ByteView value);
    void helloDeadlinePassed(const std::string& central, uint64_t serial);
    void holdOff(const std::string& central);
    void closeCentral(const std::string& central, uint64_t serial);
    void endCentral(std::map<std::string, Central, std::less<>>::iterator entry);
    void startAdvertising();
    void enqueueNotifications(ByteView bytes, const std::string& central, uint64_t serial);
    void flushNotifications();
    void post(BluetoothStatus::State state, std::string detail = {}) const;

    const std::weak_ptr<MouseServer> server_;
    const std::shared_ptr<GattPeripheral> peripheral_;
    const std::shared_ptr<TransportStatus> status_;
    std::string localName_ = "Computer";
    bool started_ = false;
    GattPeripheral::State state_ = GattPeripheral::State::unknown;
    bool serviceAdded_ = false;
    bool advertisingPaused_ = false;
    std::map<std::string, Central, std::less<>> centrals_;
    uint64_t nextSerial_ = 1;
    std::deque<Chunk> pending_;
    std::map<std::string, Contender, std::less<>> contenders_;
    std::map<std::string, uint64_t, std::less<>> heldOff_;  // central → the hold that keeps it out
    uint64_t nextHold_ = 1;
};

}  // namespace tovelo
