// tovelo-phone: a command-line phone for trying a receiver without a phone. It finds the receiver by
// DNS-SD, by host and port or through a pairing URL, or reaches it over Bluetooth through the bluetoothd
// stand-in of the tests, runs the handshake, sends scripted input and
// prints everything it receives as JSON lines. See usage() for the options.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "phone_client.hpp"
#include "phone_script.hpp"
#include "platform/dispatch/serial_queue.hpp"
#include "platform/dnssd/avahi_browser.hpp"
#include "protocol/pairing_link.hpp"
#include "protocol/tovelo_service.hpp"

using namespace tovelo;

namespace {

constexpr int exitApproved = 0;
constexpr int exitFailure = 1;
constexpr int exitDenied = 2;
constexpr int exitUnreachable = 3;

void usage() {
    std::cerr << R"(usage: tovelo-phone TARGET [OPTIONS] [-c COMMAND]... [--script FILE]
targets:
  --connect HOST:PORT        connect to this address (port 47321 when left out)
  --browse                   find a receiver by DNS-SD ("_tovelo._tcp"); with --name, the one of that name
  --url 'tovelo://pair?…'    the pairing URL of a QR code: its hosts in order, its port and its secret
  --bluetooth ADAPTER        as a central of the bluetoothd stand-in (tests/support/bluez_le_peripheral.py)
                             on the system bus (DBUS_SYSTEM_BUS_ADDRESS), connected to ADAPTER, e.g. hci0
options:
  --key-file FILE            keeps this phone's identity and pairing key; a stored key is proven at once
  --secret HEX               a pairing secret (32 hex digits) instead of interactive approval
  --id UUID                  the phone's identifier (default: from the key file, else a new one)
  --phone-name NAME          the name the receiver shows (default "Tovelo Phone")
  --name NAME                with --browse: only the receiver advertised under this name
  --timeout SECONDS          for finding, connecting and the handshake (default 10)
  --approval-timeout SECONDS how long to wait for the user's answer to the code (default 120)
  --listen SECONDS           after the commands, print what arrives for this long
  --latency COUNT            measure COUNT datagram and ping round trips; print min/median/p99
  --address XX:XX:XX:XX:XX:XX with --bluetooth: this central's address (default: from the phone's id)
  --mtu BYTES                with --bluetooth: the link's ATT MTU (default 185; 23 is the least)
commands (with -c or one per line in --script, '-' for standard input):
  motion DX DY [stream|datagram] | precise DX DY [..] | scroll DX DY [..] | wheel DX DY | move DX DY
  click BUTTON [COUNT] | button BUTTON down|up | text TEXT | key KEY [shift,control,option,command]
  media KEY | ping | wait SECONDS
Output: one JSON object per line. Exit status: 0 approved, 2 refused, 3 unreachable, 1 otherwise.
)";
}

struct Options {
    std::string connect;
    bool browse = false;
    std::string url;
    std::string bluetooth;
    std::string address;
    int mtu = 185;
    std::string keyFile;
    std::string secretHex;
    std::string id;
    std::string phoneName = "Tovelo Phone";
    std::string name;
    double timeout = 10;
    double approvalTimeout = 120;
    double listen = 0;
    int latency = 0;
    std::vector<std::string> commands;
};

void emit(const nlohmann::json& object) {
    std::cout << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

std::optional<Bytes> fromHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(std::string(text.substr(i, 2)).c_str(), "%2x", &value) != 1) return std::nullopt;
        out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

std::string toHex(ByteView bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

struct KeyFile {
    std::optional<Uuid> clientID;
    std::optional<Bytes> pairingKey;
};

KeyFile readKeyFile(const std::string& path) {
    KeyFile file;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const auto key = line.substr(0, eq);
        const auto value = line.substr(eq + 1);
        if (key == "clientID") file.clientID = Uuid::parse(value);
        if (key == "pairingKey") file.pairingKey = fromHex(value);
    }
    return file;
}

bool writeKeyFile(const std::string& path, const Uuid& clientID, ByteView key) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "clientID=" << clientID.text() << "\npairingKey=" << toHex(key) << "\n";
        if (!out) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::optional<std::pair<std::string, uint16_t>> splitHostPort(const std::string& text) {
    std::string host = text;
    uint16_t port = ToveloService::defaultPort;
    const auto colon = text.rfind(':');
    const bool bracketed = !text.empty() && text.front() == '[';
    if (colon != std::string::npos && (bracketed ? text[colon - 1] == ']' : text.find(':') == colon)) {
        host = text.substr(0, colon);
        const int value = std::atoi(text.substr(colon + 1).c_str());
        if (value <= 0 || value > 65535) return std::nullopt;
        port = static_cast<uint16_t>(value);
    }
    if (bracketed && host.size() >= 2 && host.back() == ']') host = host.substr(1, host.size() - 2);
    return std::make_pair(host, port);
}

// The first receiver with a well-formed TXT record (exactly "id" with a UUID, and "name").
std::optional<FoundService> browseForReceiver(const Options& options) {
    auto queue = SerialQueue::make("tovelo-phone.browse");
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<FoundService> chosen;
    auto browser = makeAvahiBrowser(queue->context());
    queue->sync([&] {
        browser->browse(std::string(ToveloService::serviceType),
                        ServiceBrowser::Handlers{
                            .found =
                                [&](const FoundService& service) {
                                    nlohmann::json txt = nlohmann::json::object();
                                    for (const auto& [k, v] : service.txt) txt[k] = v;
                                    emit({{"event", "found"},
                                          {"name", service.name},
                                          {"host", service.hostName},
                                          {"address", service.address},
                                          {"port", service.port},
                                          {"txt", txt}});
                                    const bool wellFormed = service.txt.size() == 2 && txt.contains("id") &&
                                                            txt.contains("name") &&
                                                            Uuid::parse(txt["id"].get<std::string>());
                                    if (!wellFormed) return;
                                    if (!options.name.empty() && service.name != options.name) return;
                                    std::lock_guard lock(mutex);
                                    if (!chosen) chosen = service;
                                    changed.notify_all();
                                },
                            .removed = [](const std::string&) {},
                            .problem =
                                [](const std::string& reason) {
                                    emit({{"event", "dnsSdProblem"}, {"reason", reason}});
                                },
                        });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::duration<double>(options.timeout),
                         [&] { return chosen.has_value(); });
    }
    queue->sync([&] { browser.reset(); });
    std::lock_guard lock(mutex);
    return chosen;
}

// Prints the events that arrived since the last call.
struct EventPrinter {
    std::size_t printed = 0;
    void drain(const PhoneClient& phone) {
        const auto events = phone.events();
        for (; printed < events.size(); ++printed) std::cout << eventJson(events[printed]) << "\n";
        std::cout.flush();
    }
};

nlohmann::json summary(std::vector<double> samples) {
    if (samples.empty()) return {{"count", 0}};
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        const auto index = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
        return samples[std::min(index, samples.size() - 1)] * 1e6;
    };
    return {{"count", samples.size()}, {"minUs", at(0)}, {"medianUs", at(0.5)}, {"p99Us", at(0.99)}};
}

int run(const Options& options) {
    KeyFile stored = options.keyFile.empty() ? KeyFile{} : readKeyFile(options.keyFile);
    Uuid clientID = PhoneClient::randomID();
    if (!options.id.empty()) {
        auto parsed = Uuid::parse(options.id);
        if (!parsed) {
            std::cerr << "tovelo-phone: --id is not a UUID\n";
            return exitFailure;
        }
        clientID = *parsed;
    } else if (stored.clientID) {
        clientID = *stored.clientID;
    }

    std::vector<std::pair<std::string, uint16_t>> targets;
    std::optional<Bytes> secret;
    if (!options.secretHex.empty()) {
        secret = fromHex(options.secretHex);
        if (!secret || secret->size() != PairingLink::secretLength) {
            std::cerr << "tovelo-phone: --secret needs 32 hexadecimal digits\n";
            return exitFailure;
        }
    }
    if (!options.url.empty()) {
        auto link = PairingLink::fromUrl(options.url);
        if (!link) {
            std::cerr << "tovelo-phone: not a pairing URL\n";
            return exitFailure;
        }
        for (const auto& host : link->hosts) targets.emplace_back(host, link->port);
        secret = link->secret;
    } else if (options.browse) {
        auto found = browseForReceiver(options);
        if (!found) {
            emit({{"event", "outcome"}, {"result", "notFound"}});
            return exitUnreachable;
        }
        targets.emplace_back(found->address, found->port);
    } else if (!options.bluetooth.empty()) {
        // Reached below, once the phone exists.
    } else if (!options.connect.empty()) {
        auto target = splitHostPort(options.connect);
        if (!target) {
            std::cerr << "tovelo-phone: --connect needs HOST:PORT\n";
            return exitFailure;
        }
        targets.push_back(*target);
    } else {
        usage();
        return exitFailure;
    }

    auto phone = PhoneClient::make(clientID, options.phoneName);
    // Closed on every way out, before `phone` itself goes: see PhoneClient::close.
    struct CloseOnExit {
        PhoneClient& phone;
        ~CloseOnExit() { phone.close(); }
    } closeOnExit{*phone};
    bool connected = false;
    if (!options.bluetooth.empty()) {
        std::string address = options.address;
        if (address.empty()) {
            // Stable per phone, so a person can find the device in the stand-in.
            const auto& id = clientID.bytes();
            char text[18];
            std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", id[0], id[1], id[2], id[3],
                          id[4], id[5]);
            address = text;
        }
        if (options.mtu < 23 || options.mtu > 517) {
            std::cerr << "tovelo-phone: --mtu needs 23 to 517\n";
            return exitFailure;
        }
        if (auto error = phone->connectBluetooth("", options.bluetooth, address, uint16_t(options.mtu))) {
            emit({{"event", "connectFailed"}, {"adapter", options.bluetooth}, {"reason", *error}});
            return exitUnreachable;
        }
        emit({{"event", "connected"},
              {"adapter", options.bluetooth},
              {"address", address},
              {"mtu", options.mtu},
              {"clientID", clientID.text()}});
        connected = true;
    }
    for (const auto& [host, port] : targets) {
        if (connected) break;
        if (auto error = phone->connect(host, port, options.timeout)) {
            emit({{"event", "connectFailed"},
                  {"host", host},
                  {"port", port},
                  {"reason", error->description()}});
            continue;
        }
        emit({{"event", "connected"}, {"host", host}, {"port", port}, {"clientID", clientID.text()}});
        connected = true;
        break;
    }
    if (!connected) return exitUnreachable;

    EventPrinter printer;
    PhoneClient::Admission admission = PhoneClient::Admission::interactive;
    Bytes proof;
    if (stored.pairingKey && stored.clientID == clientID) {
        admission = PhoneClient::Admission::storedKey;
        proof = *stored.pairingKey;
    } else if (secret) {
        admission = PhoneClient::Admission::pairingSecret;
        proof = *secret;
    }
    auto outcome = phone->handshake(admission, proof, options.timeout);
    if (outcome == PhoneClient::Outcome::pending) {
        printer.drain(*phone);
        emit({{"event", "code"}, {"code", phone->sasCode()}});
        outcome = phone->waitForApproval(options.approvalTimeout);
    }
    printer.drain(*phone);
    static const char* outcomeNames[] = {"approved", "pending",  "denied",       "closed",
                                         "failed",   "timedOut", "consentNeeded"};
    emit({{"event", "outcome"}, {"result", outcomeNames[static_cast<int>(outcome)]}});
    if (outcome != PhoneClient::Outcome::approved) {
        return outcome == PhoneClient::Outcome::denied ? exitDenied : exitFailure;
    }
    // Kept only when this visit gave the phone its key; a visit that proved the stored key leaves the file as
    // it was, so that the next visit proves the same key again.
    if (!options.keyFile.empty() && admission != PhoneClient::Admission::storedKey) {
        if (auto key = phone->pairingKey()) writeKeyFile(options.keyFile, clientID, *key);
    }
    // The datagram announcement follows the welcome on a Wi-Fi connection with a bound UDP port.
    if (options.bluetooth.empty()) phone->waitForDatagramPath(1.0);
    printer.drain(*phone);

    for (const auto& line : options.commands) {
        auto command = parsePhoneCommand(line);
        if (!command) {
            emit({{"event", "badCommand"}, {"line", line}});
            continue;
        }
        runPhoneCommand(*phone, *command);
        printer.drain(*phone);
    }
    if (options.latency > 0) {
        std::vector<double> datagram, stream;
        for (int i = 0; i < options.latency; ++i) {
            // Acknowledgements go out at most every 10 ms: keep samples further apart than that so
            // each is answered at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
            if (auto rtt = phone->datagramRoundTrip(1.0)) datagram.push_back(*rtt);
            if (auto rtt = phone->pingRoundTrip(1.0)) stream.push_back(*rtt);
        }
        phone->clearEvents();
        printer.printed = 0;
        emit({{"event", "latency"}, {"datagram", summary(datagram)}, {"stream", summary(stream)}});
    }
    if (options.listen > 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.listen);
        while (std::chrono::steady_clock::now() < until && !phone->isClosed()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            printer.drain(*phone);
        }
    }
    // Let answers to the last commands arrive before closing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    printer.drain(*phone);
    return exitApproved;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) {
                std::cerr << "tovelo-phone: " << arg << " needs a value\n";
                std::exit(exitFailure);
            }
            return args[++i];
        };
        if (arg == "--connect") {
            options.connect = value();
        } else if (arg == "--browse") {
            options.browse = true;
        } else if (arg == "--url") {
            options.url = value();
        } else if (arg == "--bluetooth") {
            options.bluetooth = value();
        } else if (arg == "--address") {
            options.address = value();
        } else if (arg == "--mtu") {
            options.mtu = std::atoi(value().c_str());
        } else if (arg == "--key-file") {
            options.keyFile = value();
        } else if (arg == "--secret") {
            options.secretHex = value();
        } else if (arg == "--id") {
            options.id = value();
        } else if (arg == "--phone-name") {
            options.phoneName = value();
        } else if (arg == "--name") {
            options.name = value();
        } else if (arg == "--timeout") {
            options.timeout = std::atof(value().c_str());
        } else if (arg == "--approval-timeout") {
            options.approvalTimeout = std::atof(value().c_str());
        } else if (arg == "--listen") {
            options.listen = std::atof(value().c_str());
        } else if (arg == "--latency") {
            options.latency = std::atoi(value().c_str());
        } else if (arg == "-c") {
            options.commands.push_back(value());
        } else if (arg == "--script") {
            const std::string path = value();
            std::ifstream file;
            std::istream* in = &std::cin;
            if (path != "-") {
                file.open(path);
                if (!file) {
                    std::cerr << "tovelo-phone: cannot read " << path << "\n";
                    return exitFailure;
                }
                in = &file;
            }
            std::string line;
            while (std::getline(*in, line)) {
                if (isCommandLine(line)) options.commands.push_back(line);
            }
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return exitApproved;
        } else {
            std::cerr << "tovelo-phone: unknown option " << arg << "\n";
            usage();
            return exitFailure;
        }
    }
    return run(options);
}
