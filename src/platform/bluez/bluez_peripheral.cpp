// BluezPeripheral: the connection to the system bus and its reopening, following bluetoothd's objects
// (adapters, their managers and power, connected devices), the exported application and advertisement
// objects, and the registrations with the chosen adapter.
#include "platform/bluez/bluez_peripheral.hpp"

#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

#include "platform/bus/sd_bus_asio.hpp"
#include "platform/bus/sd_bus_helpers.hpp"

namespace tovelo {

namespace {

using sdbus::describeError;
using sdbus::forEachProperty;
using sdbus::hasErrorName;
using sdbus::readVariant;

constexpr const char* bluezName = "org.bluez";
constexpr const char* objectManagerInterface = "org.freedesktop.DBus.ObjectManager";
constexpr const char* adapterInterface = "org.bluez.Adapter1";
constexpr const char* deviceInterface = "org.bluez.Device1";
constexpr const char* gattManagerInterface = "org.bluez.GattManager1";
constexpr const char* advertisingManagerInterface = "org.bluez.LEAdvertisingManager1";
constexpr const char* serviceInterface = "org.bluez.GattService1";
constexpr const char* characteristicInterface = "org.bluez.GattCharacteristic1";
constexpr const char* advertisementInterface = "org.bluez.LEAdvertisement1";

constexpr const char* applicationPath = "/org/tovelo/receiver/gatt";
constexpr const char* servicePath = "/org/tovelo/receiver/gatt/service0";
constexpr const char* commandPath = "/org/tovelo/receiver/gatt/service0/char0";
constexpr const char* statusPath = "/org/tovelo/receiver/gatt/service0/char1";
constexpr const char* advertisementPath = "/org/tovelo/receiver/advertisement0";

constexpr double notifyRetryDelay = 0.005;  // seconds before trying a refused notification again

bool isAccessDenied(sd_bus_message* reply) {
    return hasErrorName(reply, SD_BUS_ERROR_ACCESS_DENIED) ||
           hasErrorName(reply, "org.bluez.Error.NotAuthorized");
}

}  // namespace

struct BluezPeripheral::Impl : std::enable_shared_from_this<BluezPeripheral::Impl> {
    explicit Impl(asio::io_context& context) : context(context), reopenTimer(context), retryTimer(context) {}

    struct Adapter {
        bool powered = false;
        bool gattManager = false;
        bool advertisingManager = false;
    };

    asio::io_context& context;
    Handlers handlers;
    bool started = false;
    bool stopped = false;

    // The connection.
    sdbus::BusPtr bus;
    std::shared_ptr<SdBusAsio> driver;
    std::vector<sdbus::SlotPtr> slots;  // exported objects and signal matches
    asio::steady_timer reopenTimer;
    asio::steady_timer retryTimer;
    bool retryArmed = false;

    // What bluetoothd shows.
    std::string owner;     // bluetoothd's unique name; empty while it is not on the bus
    bool loaded = false;   // its objects have been read since it (or our connection) appeared
    bool refused = false;  // the bus refused our calls
    std::map<std::string, Adapter> adapters;
    std::map<std::string, std::string> devices;  // device path → its adapter's path
    uint64_t objectsGeneration = 0;

    // What the transport was told.
    State reported = State::unknown;
    std::string reportedAdapter;

    // Registrations.
    GattLayout layout;
    Advertisement advertisement;
    std::string applicationAdapter;    // where the application is registered (or being registered)
    std::string advertisementAdapter;  // where the advertisement is registered (or being registered)
    uint64_t applicationGeneration = 0;
    uint64_t advertisementGeneration = 0;
    bool notifying = false;
    Bytes value;  // the status characteristic's value: the latest chunk notified
    // bluetoothd's notification sockets (AcquireNotify), by the device whose subscription made each. A
    // bluetoothd that makes one per device sends what is written to one only to that device; an older one
    // makes a single socket for all subscribers, like a change of the value.
    std::map<std::string, std::unique_ptr<asio::posix::stream_descriptor>> notifySockets;
    bool socketPerDevice = false;  // two were open at once: this bluetoothd addresses devices

    std::weak_ptr<Impl> weak() { return weak_from_this(); }

    // ---- The connection ----

    void open() {
        if (stopped) return;
        bus = sdbus::openBus(sdbus::BusKind::system);
        if (!bus) {
            loaded = true;
            evaluate();
            scheduleReopen();
            return;
        }
        driver = SdBusAsio::attach(context, bus.get(), [weak = weak()] {
            if (auto self = weak.lock()) self->connectionLost();
        });
        if (!driver) {
            close();
            loaded = true;
            evaluate();
            scheduleReopen();
            return;
        }
        exportObjects();
        // The matches are in place before the first question is answered: the bus handles both in order.
        addMatch(
            "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
            "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.bluez'",
            &Impl::onNameOwnerChanged);
        addMatch(
            "type='signal',sender='org.bluez',path='/',interface='org.freedesktop.DBus.ObjectManager',"
            "member='InterfacesAdded'",
            &Impl::onInterfacesAdded);
        addMatch(
            "type='signal',sender='org.bluez',path='/',interface='org.freedesktop.DBus.ObjectManager',"
            "member='InterfacesRemoved'",
            &Impl::onInterfacesRemoved);
        addMatch(
            "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',"
            "member='PropertiesChanged',path_namespace='/org/bluez'",
            &Impl::onPropertiesChanged);
        loadObjects();
    }

    void close() {
        notifySockets.clear();
        socketPerDevice = false;
        if (driver) driver->detach();
        driver.reset();
        slots.clear();
        bus.reset();
    }

    void connectionLost() {
        close();
        forgetBluez();
        loaded = true;
        evaluate();
        scheduleReopen();
    }

    void scheduleReopen() {
        if (stopped) return;
        reopenTimer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(reconnectDelay)));
        reopenTimer.async_wait([weak = weak()](std::error_code ec) {
            auto self = weak.lock();
            if (!self || ec || self->stopped || self->bus) return;
            self->loaded = false;
            self->open();
        });
    }

    void addMatch(const char* rule, int (*handler)(sd_bus_message*, void*, sd_bus_error*)) {
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_match_async(bus.get(), &slot, rule, handler, nullptr, this) >= 0)
            slots.emplace_back(slot);
    }

    // Sends a method call; `handler` gets the reply or the error (also when the connection ends first).
    bool call(const char* destination, const char* path, const char* interface, const char* member,
              const std::function<int(sd_bus_message*)>& append,
              std::function<void(sd_bus_message*)> handler) {
        if (!bus) return false;
        sd_bus_message* created = nullptr;
        if (sd_bus_message_new_method_call(bus.get(), &created, destination, path, interface, member) < 0)
            return false;
        const sdbus::MessagePtr m(created);
        if (append && append(m.get()) < 0) return false;
        const bool sent = sdbus::callAsync(bus.get(), m.get(), std::move(handler));
        if (driver) driver->wake();
        return sent;
    }

    bool fromBluez(sd_bus_message* m) const {
        const char* sender = sd_bus_message_get_sender(m);
        return sender && !owner.empty() && owner == sender;
    }

    // ---- Following bluetoothd ----

    void loadObjects() {
        const uint64_t generation = ++objectsGeneration;
        const bool sent = call(bluezName, "/", objectManagerInterface, "GetManagedObjects", {},
                               [weak = weak(), generation](sd_bus_message* reply) {
                                   auto self = weak.lock();
                                   if (self && generation == self->objectsGeneration)
                                       self->objectsLoaded(reply);
                               });
        if (!sent) {
            loaded = true;
            evaluate();
        }
    }

    void objectsLoaded(sd_bus_message* reply) {
        loaded = true;
        if (sd_bus_message_is_method_error(reply, nullptr)) {
            // Not running (and not startable), hung, or not ours to ask.
            if (isAccessDenied(reply)) refused = true;
            evaluate();
            return;
        }
        const char* sender = sd_bus_message_get_sender(reply);
        owner = sender ? sender : "";
        adapters.clear();
        devices.clear();
        if (sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}") > 0) {
            while (sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}") > 0) {
                const char* path = nullptr;
                if (sd_bus_message_read_basic(reply, 'o', &path) <= 0) break;
                readInterfaces(reply, path);
                sd_bus_message_exit_container(reply);
            }
        }
        evaluate();
    }

    // An a{sa{sv}} of one object.
    void readInterfaces(sd_bus_message* m, const std::string& path) {
        if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") <= 0) return;
        while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
            const char* name = nullptr;
            if (sd_bus_message_read_basic(m, 's', &name) <= 0) return;
            const std::string_view interface(name);
            if (interface == adapterInterface) {
                auto& adapter = adapters[path];
                forEachProperty(m, [&](std::string_view key) {
                    if (key != "Powered") return false;
                    int powered = 0;
                    if (readVariant(m, 'b', &powered)) adapter.powered = powered;
                    return true;
                });
            } else if (interface == gattManagerInterface || interface == advertisingManagerInterface) {
                auto& adapter = adapters[path];
                (interface == gattManagerInterface ? adapter.gattManager : adapter.advertisingManager) = true;
                sd_bus_message_skip(m, "a{sv}");
            } else if (interface == deviceInterface) {
                std::string adapterPath;
                forEachProperty(m, [&](std::string_view key) {
                    if (key != "Adapter") return false;
                    const char* value = nullptr;
                    if (readVariant(m, 'o', &value)) adapterPath = value;
                    return true;
                });
                devices[path] = adapterPath;
            } else {
                sd_bus_message_skip(m, "a{sv}");
            }
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
    }

    static int onNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        // Any client may send a signal of this shape straight to us, and sd-bus cannot hold a well-known
        // sender name of a match against the unique name a message carries: only the bus itself speaks
        // for who owns a name.
        if (!sdbus::isFromBusDaemon(m)) return 0;
        const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
        if (std::strcmp(name, bluezName) != 0) return 0;
        auto keep = self->shared_from_this();
        if (*oldOwner) self->forgetBluez();
        if (*newOwner) {
            // A new bluetoothd knows nothing of us: read its objects; the state follows from them.
            self->owner = newOwner;
            self->loaded = false;
            self->evaluate();
            self->loadObjects();
        } else {
            self->loaded = true;
            self->evaluate();
        }
        return 0;
    }

    static int onInterfacesAdded(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        if (!self->fromBluez(m)) return 0;
        const char* path = nullptr;
        if (sd_bus_message_read_basic(m, 'o', &path) <= 0) return 0;
        auto keep = self->shared_from_this();
        self->readInterfaces(m, path);
        self->evaluate();
        return 0;
    }

    static int onInterfacesRemoved(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        if (!self->fromBluez(m)) return 0;
        const char* pathText = nullptr;
        if (sd_bus_message_read_basic(m, 'o', &pathText) <= 0) return 0;
        const std::string path(pathText);
        std::set<std::string> removed;
        if (sd_bus_message_enter_container(m, 'a', "s") > 0) {
            const char* name = nullptr;
            while (sd_bus_message_read_basic(m, 's', &name) > 0) removed.insert(name);
            sd_bus_message_exit_container(m);
        }
        auto keep = self->shared_from_this();
        if (removed.count(deviceInterface)) {
            self->devices.erase(path);
            self->centralLeft(path);
        }
        auto adapter = self->adapters.find(path);
        if (adapter != self->adapters.end()) {
            if (removed.count(gattManagerInterface)) adapter->second.gattManager = false;
            if (removed.count(advertisingManagerInterface)) adapter->second.advertisingManager = false;
            if (removed.count(adapterInterface)) {
                self->adapters.erase(adapter);
                self->forgetAdapter(path);
            }
        }
        self->evaluate();
        return 0;
    }

    static int onPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        if (!self->fromBluez(m)) return 0;
        const char* pathText = sd_bus_message_get_path(m);
        const char* interface = nullptr;
        if (!pathText || sd_bus_message_read_basic(m, 's', &interface) <= 0) return 0;
        const std::string path(pathText);
        auto keep = self->shared_from_this();
        if (std::strcmp(interface, adapterInterface) == 0) {
            auto adapter = self->adapters.find(path);
            if (adapter == self->adapters.end()) return 0;
            forEachProperty(m, [&](std::string_view key) {
                if (key != "Powered") return false;
                int powered = 0;
                if (readVariant(m, 'b', &powered)) adapter->second.powered = powered;
                return true;
            });
            self->evaluate();
        } else if (std::strcmp(interface, deviceInterface) == 0) {
            bool disconnected = false;
            forEachProperty(m, [&](std::string_view key) {
                if (key != "Connected") return false;
                int connected = 1;
                if (readVariant(m, 'b', &connected)) disconnected = !connected;
                return true;
            });
            if (disconnected) self->centralLeft(path);
        }
        return 0;
    }

    void centralLeft(const std::string& path) {
        if (handlers.centralLeft) handlers.centralLeft(path);
    }

    // Every link of an adapter that is gone went with it.
    void forgetAdapter(const std::string& adapterPath) {
        for (auto it = devices.begin(); it != devices.end();) {
            if (it->second == adapterPath) {
                const std::string path = it->first;
                it = devices.erase(it);
                centralLeft(path);
            } else {
                ++it;
            }
        }
        if (applicationAdapter == adapterPath) {
            applicationAdapter.clear();
            ++applicationGeneration;
        }
        if (advertisementAdapter == adapterPath) {
            advertisementAdapter.clear();
            ++advertisementGeneration;
        }
    }

    // bluetoothd went away: its links, adapters and our registrations with it are gone.
    void forgetBluez() {
        notifySockets.clear();
        socketPerDevice = false;
        owner.clear();
        refused = false;
        adapters.clear();
        const auto gone = std::exchange(devices, {});
        for (const auto& [path, adapter] : gone) centralLeft(path);
        applicationAdapter.clear();
        advertisementAdapter.clear();
        ++applicationGeneration;
        ++advertisementGeneration;
        ++objectsGeneration;
    }

    std::string chosenAdapter() const {
        for (const auto& [path, adapter] : adapters) {
            if (adapter.gattManager && adapter.advertisingManager) return path;
        }
        return {};
    }

    void evaluate() {
        if (stopped) return;
        State state = State::unknown;
        std::string adapter;
        if (refused) {
            state = State::unauthorized;
        } else if (!loaded) {
            state = State::unknown;
        } else if (owner.empty()) {
            state = State::unsupported;
        } else {
            adapter = chosenAdapter();
            if (adapter.empty()) {
                state = State::unsupported;
            } else {
                state = adapters[adapter].powered ? State::poweredOn : State::poweredOff;
            }
        }
        if (state == reported && (state != State::poweredOn || adapter == reportedAdapter)) return;
        reported = state;
        reportedAdapter = adapter;
        if (handlers.stateChanged) handlers.stateChanged(state);
    }

    // ---- Exported objects ----

    void exportObjects() {
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_object_manager(bus.get(), &slot, applicationPath) >= 0) slots.emplace_back(slot);
        const auto add = [&](const char* path, const char* interface, const sd_bus_vtable* vtable) {
            sd_bus_slot* s = nullptr;
            if (sd_bus_add_object_vtable(bus.get(), &s, path, interface, vtable, this) >= 0)
                slots.emplace_back(s);
        };
        add(servicePath, serviceInterface, serviceVtable);
        add(commandPath, characteristicInterface, commandVtable);
        add(statusPath, characteristicInterface, statusVtable);
        add(advertisementPath, advertisementInterface, advertisementVtable);
    }

    static Impl* of(void* userdata) { return static_cast<Impl*>(userdata); }

    static int appendUuid(sd_bus_message* reply, const std::string& uuid) {
        std::string lower = uuid;
        for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        return sd_bus_message_append_basic(reply, 's', lower.c_str());
    }

    static int getServiceUUID(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                              void* userdata, sd_bus_error*) {
        return appendUuid(reply, of(userdata)->layout.serviceUUID);
    }
    static int getTrue(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                       sd_bus_error*) {
        return sd_bus_message_append(reply, "b", 1);
    }
    static int getNoPaths(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                          sd_bus_error*) {
        return sd_bus_message_append(reply, "ao", 0);
    }
    static int getServicePath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                              sd_bus_error*) {
        return sd_bus_message_append(reply, "o", servicePath);
    }
    static int getCommandUUID(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                              void* userdata, sd_bus_error*) {
        return appendUuid(reply, of(userdata)->layout.commandUUID);
    }
    static int getCommandFlags(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                               sd_bus_error*) {
        return sd_bus_message_append(reply, "as", 2, "write", "write-without-response");
    }
    static int getStatusUUID(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                             void* userdata, sd_bus_error*) {
        return appendUuid(reply, of(userdata)->layout.statusUUID);
    }
    static int getStatusFlags(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                              sd_bus_error*) {
        return sd_bus_message_append(reply, "as", 1, "notify");
    }
    static int getValue(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                        sd_bus_error*) {
        const Bytes& value = of(userdata)->value;
        return sd_bus_message_append_array(reply, 'y', value.data(), value.size());
    }
    static int getNotifying(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                            void* userdata, sd_bus_error*) {
        return sd_bus_message_append(reply, "b", int(of(userdata)->notifying));
    }
    static int getNotifyAcquired(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                 void* userdata, sd_bus_error*) {
        return sd_bus_message_append(reply, "b", int(!of(userdata)->notifySockets.empty()));
    }
    static int getAdvertisementType(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                    void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "s", "peripheral");
    }
    static int getAdvertisedUUIDs(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                  void* userdata, sd_bus_error*) {
        const auto& uuids = of(userdata)->advertisement.serviceUUIDs;
        int r = sd_bus_message_open_container(reply, 'a', "s");
        for (const auto& uuid : uuids) {
            if (r >= 0) r = appendUuid(reply, uuid);
        }
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }
    static int getLocalName(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                            void* userdata, sd_bus_error*) {
        return sd_bus_message_append(reply, "s", of(userdata)->advertisement.localName.c_str());
    }

    static int refuseStranger(sd_bus_error* error) {
        return sd_bus_error_set(error, "org.bluez.Error.NotAuthorized",
                                "Only bluetoothd may call this object");
    }

    static int onWriteValue(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto* self = of(userdata);
        if (!self->fromBluez(m)) return refuseStranger(error);
        const void* data = nullptr;
        size_t size = 0;
        int r = sd_bus_message_read_array(m, 'y', &data, &size);
        if (r < 0) return r;
        const char* device = "";
        uint16_t mtu = 0;
        r = forEachProperty(m, [&](std::string_view key) {
            if (key == "device") return readVariant(m, 'o', &device) || true;
            if (key == "mtu") return readVariant(m, 'q', &mtu) || true;
            return false;
        });
        if (r < 0) return r;
        auto keep = self->shared_from_this();
        auto answer = WriteAnswer::accepted;
        if (self->handlers.written) {
            answer = self->handlers.written(device ? device : "",
                                            ByteView(static_cast<const uint8_t*>(data), size), mtu);
        }
        if (answer == WriteAnswer::refused) {
            return sd_bus_error_set(error, "org.bluez.Error.NotPermitted",
                                    "Another phone is using this computer over Bluetooth");
        }
        return sd_bus_reply_method_return(m, nullptr);
    }

    static int onStartNotify(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto* self = of(userdata);
        if (!self->fromBluez(m)) return refuseStranger(error);
        self->setNotifying(true);
        return sd_bus_reply_method_return(m, nullptr);
    }

    static int onStopNotify(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto* self = of(userdata);
        if (!self->fromBluez(m)) return refuseStranger(error);
        auto keep = self->shared_from_this();
        self->setNotifying(false);
        if (self->handlers.subscribersGone) self->handlers.subscribersGone();
        return sd_bus_reply_method_return(m, nullptr);
    }

    // A device subscribed: bluetoothd takes a socket whose writes it sends as notifications.
    static int onAcquireNotify(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto* self = of(userdata);
        if (!self->fromBluez(m)) return refuseStranger(error);
        const char* device = "";
        uint16_t mtu = 0;
        const int r = forEachProperty(m, [&](std::string_view key) {
            if (key == "device") return readVariant(m, 'o', &device) || true;
            if (key == "mtu") return readVariant(m, 'q', &mtu) || true;
            return false;
        });
        if (r < 0) return r;
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) < 0)
            return sd_bus_error_set_errno(error, errno);
        // The reply carries a duplicate of bluetoothd's end.
        const int sent = sd_bus_reply_method_return(m, "hq", ends[1], mtu);
        ::close(ends[1]);
        if (sent < 0) {
            ::close(ends[0]);
            return sent;
        }
        auto keep = self->shared_from_this();
        self->addNotifySocket(device ? device : "", ends[0]);
        return 1;
    }

    void addNotifySocket(const std::string& device, int fd) {
        auto socket = std::make_unique<asio::posix::stream_descriptor>(context, fd);
        auto* watched = socket.get();
        notifySockets[device] = std::move(socket);
        if (notifySockets.size() > 1) socketPerDevice = true;
        watchNotifySocket(device, watched);
        sd_bus_emit_properties_changed(bus.get(), statusPath, characteristicInterface, "NotifyAcquired",
                                       nullptr);
        if (driver) driver->wake();
    }

    // bluetoothd closes its end when the subscription ends; whatever else it sends is not needed.
    void watchNotifySocket(const std::string& device, asio::posix::stream_descriptor* socket) {
        socket->async_wait(asio::posix::descriptor_base::wait_read,
                           [weak = weak(), device, socket](std::error_code ec) {
                               auto self = weak.lock();
                               if (!self || ec == asio::error::operation_aborted) return;
                               auto found = self->notifySockets.find(device);
                               if (found == self->notifySockets.end() || found->second.get() != socket)
                                   return;
                               uint8_t ignored[512];
                               const ssize_t n = ::recv(socket->native_handle(), ignored, sizeof ignored, 0);
                               if (!ec && (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR)))) {
                                   self->watchNotifySocket(device, socket);
                                   return;
                               }
                               self->notifySocketClosed(found);
                           });
    }

    void notifySocketClosed(decltype(notifySockets)::iterator socket) {
        const std::string device = socket->first;
        notifySockets.erase(socket);
        sd_bus_emit_properties_changed(bus.get(), statusPath, characteristicInterface, "NotifyAcquired",
                                       nullptr);
        if (driver) driver->wake();
        if (notifySockets.empty() && !notifying) {
            if (handlers.subscribersGone) handlers.subscribersGone();
        } else if (socketPerDevice) {
            // That device no longer hears us: to the transport it is gone.
            centralLeft(device);
        }
    }

    static int onRelease(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto* self = of(userdata);
        if (!self->fromBluez(m)) return refuseStranger(error);
        // bluetoothd dropped the advertisement on its own (its adapter went away, for one).
        self->advertisementAdapter.clear();
        ++self->advertisementGeneration;
        return sd_bus_reply_method_return(m, nullptr);
    }

    void setNotifying(bool on) {
        if (notifying == on) return;
        notifying = on;
        sd_bus_emit_properties_changed(bus.get(), statusPath, characteristicInterface, "Notifying", nullptr);
        if (driver) driver->wake();
    }

    static const sd_bus_vtable serviceVtable[];
    static const sd_bus_vtable commandVtable[];
    static const sd_bus_vtable statusVtable[];
    static const sd_bus_vtable advertisementVtable[];

    // ---- Registrations ----

    void addService() {
        removeService();
        const std::string adapter = reportedAdapter;
        const uint64_t generation = ++applicationGeneration;
        const auto answer = [weak = weak(), generation](std::optional<std::string> error) {
            auto self = weak.lock();
            if (!self || generation != self->applicationGeneration) return;
            if (error) self->applicationAdapter.clear();
            if (self->handlers.serviceAdded) self->handlers.serviceAdded(error);
        };
        if (adapter.empty() || !bus) {
            asio::post(context, [answer] { answer(std::string("No Bluetooth adapter")); });
            return;
        }
        applicationAdapter = adapter;
        const bool sent = call(
            bluezName, adapter.c_str(), gattManagerInterface, "RegisterApplication",
            [](sd_bus_message* m) { return sd_bus_message_append(m, "oa{sv}", applicationPath, 0); },
            [weak = weak(), answer](sd_bus_message* reply) {
                auto self = weak.lock();
                if (!self) return;
                if (!sd_bus_message_is_method_error(reply, nullptr)) {
                    answer(std::nullopt);
                } else if (isAccessDenied(reply)) {
                    self->refused = true;
                    answer(describeError(reply));
                    self->evaluate();
                } else {
                    answer(describeError(reply));
                }
            });
        if (!sent) asio::post(context, [answer] { answer(std::string("Cannot reach bluetoothd")); });
    }

    void removeService() {
        ++applicationGeneration;
        if (applicationAdapter.empty()) return;
        call(
            bluezName, applicationAdapter.c_str(), gattManagerInterface, "UnregisterApplication",
            [](sd_bus_message* m) { return sd_bus_message_append(m, "o", applicationPath); }, nullptr);
        applicationAdapter.clear();
    }

    void startAdvertising() {
        stopAdvertising();
        const std::string adapter = reportedAdapter;
        const uint64_t generation = ++advertisementGeneration;
        const auto answer = [weak = weak(), generation](std::optional<std::string> error) {
            auto self = weak.lock();
            if (!self || generation != self->advertisementGeneration) return;
            if (error) self->advertisementAdapter.clear();
            if (self->handlers.advertisingStarted) self->handlers.advertisingStarted(error);
        };
        if (adapter.empty() || !bus) {
            asio::post(context, [answer] { answer(std::string("No Bluetooth adapter")); });
            return;
        }
        advertisementAdapter = adapter;
        const bool sent = call(
            bluezName, adapter.c_str(), advertisingManagerInterface, "RegisterAdvertisement",
            [](sd_bus_message* m) { return sd_bus_message_append(m, "oa{sv}", advertisementPath, 0); },
            [answer](sd_bus_message* reply) {
                answer(sd_bus_message_is_method_error(reply, nullptr) ? std::optional(describeError(reply))
                                                                      : std::nullopt);
            });
        if (!sent) asio::post(context, [answer] { answer(std::string("Cannot reach bluetoothd")); });
    }

    void stopAdvertising() {
        ++advertisementGeneration;
        if (advertisementAdapter.empty()) return;
        call(
            bluezName, advertisementAdapter.c_str(), advertisingManagerInterface, "UnregisterAdvertisement",
            [](sd_bus_message* m) { return sd_bus_message_append(m, "o", advertisementPath); }, nullptr);
        advertisementAdapter.clear();
    }

    bool notify(const std::string& central, ByteView chunk) {
        if (!bus) return false;
        int r = 0;
        if (auto socket = notifySockets.find(central); socket != notifySockets.end()) {
            const ssize_t n = ::send(socket->second->native_handle(), chunk.data(), chunk.size(),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return true;  // a closed one is reported
            r = -EAGAIN;
        } else if (socketPerDevice) {
            // This bluetoothd sends each device only what is written to its socket, and this central has
            // none: it has not subscribed and hears nothing. A change of the value would reach every other
            // subscriber.
            return true;
        } else {
            // A bluetoothd that notifies every subscriber whichever way: the value's change is its way.
            value.assign(chunk.begin(), chunk.end());
            r = sd_bus_emit_properties_changed(bus.get(), statusPath, characteristicInterface, "Value",
                                               nullptr);
            if (driver) driver->wake();
        }
        if (r >= 0) return true;
        // The socket or the connection's outgoing queue is full: try again shortly.
        if (!retryArmed) {
            retryArmed = true;
            retryTimer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(notifyRetryDelay)));
            retryTimer.async_wait([weak = weak()](std::error_code ec) {
                auto self = weak.lock();
                if (!self || ec) return;
                self->retryArmed = false;
                if (!self->stopped && self->handlers.readyToNotify) self->handlers.readyToNotify();
            });
        }
        return false;
    }

    void stop() {
        if (stopped) return;
        stopAdvertising();
        removeService();
        stopped = true;
        handlers = {};
        reopenTimer.cancel();
        retryTimer.cancel();
        // The unregistrations were written as they were queued; bluetoothd also drops whatever a closed
        // connection registered.
        close();
    }
};

const sd_bus_vtable BluezPeripheral::Impl::serviceVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", getServiceUUID, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Primary", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Includes", "ao", getNoPaths, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable BluezPeripheral::Impl::commandVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", getCommandUUID, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Service", "o", getServicePath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Flags", "as", getCommandFlags, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("WriteValue", "aya{sv}", "", onWriteValue, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable BluezPeripheral::Impl::statusVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", getStatusUUID, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Service", "o", getServicePath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Flags", "as", getStatusFlags, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Value", "ay", getValue, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Notifying", "b", getNotifying, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("NotifyAcquired", "b", getNotifyAcquired, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD("StartNotify", "", "", onStartNotify, 0),
    SD_BUS_METHOD("AcquireNotify", "a{sv}", "hq", onAcquireNotify, 0),
    SD_BUS_METHOD("StopNotify", "", "", onStopNotify, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable BluezPeripheral::Impl::advertisementVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Type", "s", getAdvertisementType, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ServiceUUIDs", "as", getAdvertisedUUIDs, 0, 0),
    SD_BUS_PROPERTY("LocalName", "s", getLocalName, 0, 0),
    SD_BUS_METHOD("Release", "", "", onRelease, SD_BUS_VTABLE_METHOD_NO_REPLY),
    SD_BUS_VTABLE_END,
};

BluezPeripheral::BluezPeripheral(asio::io_context& context) : impl_(std::make_shared<Impl>(context)) {}

BluezPeripheral::~BluezPeripheral() {
    impl_->stop();
}

void BluezPeripheral::start(Handlers handlers) {
    if (impl_->started || impl_->stopped) return;
    impl_->started = true;
    impl_->handlers = std::move(handlers);
    impl_->value.reserve(512);  // the largest attribute value: notifying never allocates
    impl_->open();
}

void BluezPeripheral::addService(const GattLayout& layout) {
    impl_->layout = layout;
    impl_->addService();
}

void BluezPeripheral::removeServices() {
    impl_->removeService();
}

void BluezPeripheral::startAdvertising(const Advertisement& advertisement) {
    impl_->advertisement = advertisement;
    impl_->startAdvertising();
}

void BluezPeripheral::stopAdvertising() {
    impl_->stopAdvertising();
}

bool BluezPeripheral::notify(const std::string& central, ByteView chunk) {
    return impl_->notify(central, chunk);
}

void BluezPeripheral::stop() {
    impl_->stop();
}

}  // namespace tovelo
