#include "phone_script.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <sstream>
#include <thread>

namespace tovelo {

namespace {

std::optional<MouseButton> buttonNamed(std::string_view name) {
    if (name == "left") return MouseButton::left;
    if (name == "right") return MouseButton::right;
    if (name == "middle") return MouseButton::middle;
    return std::nullopt;
}

std::optional<KeyboardKey> keyNamed(std::string_view name) {
    static constexpr std::pair<std::string_view, KeyboardKey> keys[] = {{"return", KeyboardKey::returnKey},
                                                                        {"backspace", KeyboardKey::backspace},
                                                                        {"escape", KeyboardKey::escape},
                                                                        {"tab", KeyboardKey::tab},
                                                                        {"left", KeyboardKey::left},
                                                                        {"right", KeyboardKey::right},
                                                                        {"up", KeyboardKey::up},
                                                                        {"down", KeyboardKey::down}};
    for (const auto& [text, key] : keys) {
        if (text == name) return key;
    }
    return std::nullopt;
}

std::optional<MediaKey> mediaNamed(std::string_view name) {
    static constexpr std::pair<std::string_view, MediaKey> keys[] = {
        {"playPause", MediaKey::playPause},   {"next", MediaKey::next},
        {"previous", MediaKey::previous},     {"volumeUp", MediaKey::volumeUp},
        {"volumeDown", MediaKey::volumeDown}, {"mute", MediaKey::mute}};
    for (const auto& [text, key] : keys) {
        if (text == name) return key;
    }
    return std::nullopt;
}

std::optional<KeyModifiers> modifiersNamed(std::string_view list) {
    KeyModifiers modifiers;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const auto name = list.substr(0, comma);
        if (name == "shift") {
            modifiers.insert(KeyModifiers::shift);
        } else if (name == "control") {
            modifiers.insert(KeyModifiers::control);
        } else if (name == "option") {
            modifiers.insert(KeyModifiers::alt);
        } else if (name == "command") {
            modifiers.insert(KeyModifiers::super);
        } else {
            return std::nullopt;
        }
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return modifiers;
}

std::optional<PhoneCommand::Path> pathNamed(const std::string& word) {
    if (word.empty()) return PhoneCommand::Path::automatic;
    if (word == "stream") return PhoneCommand::Path::stream;
    if (word == "datagram") return PhoneCommand::Path::datagram;
    return std::nullopt;
}

}  // namespace

bool isCommandLine(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r");
    return first != std::string_view::npos && line[first] != '#';
}

std::optional<PhoneCommand> parsePhoneCommand(std::string_view line) {
    std::istringstream in{std::string(line)};
    std::string verb;
    in >> verb;
    PhoneCommand command;
    auto pair = [&](PhoneCommand::Kind kind, bool withPath) -> std::optional<PhoneCommand> {
        command.kind = kind;
        if (!(in >> command.x >> command.y)) return std::nullopt;
        std::string word;
        in >> word;
        auto path = pathNamed(word);
        if (!path || (!withPath && *path != PhoneCommand::Path::automatic)) return std::nullopt;
        command.path = *path;
        return command;
    };
    if (verb == "motion") return pair(PhoneCommand::Kind::motion, true);
    if (verb == "precise") return pair(PhoneCommand::Kind::precise, true);
    if (verb == "scroll") return pair(PhoneCommand::Kind::scroll, true);
    if (verb == "wheel") return pair(PhoneCommand::Kind::wheel, false);
    if (verb == "move") return pair(PhoneCommand::Kind::move, false);
    if (verb == "click" || verb == "button") {
        std::string name, extra;
        in >> name >> extra;
        auto button = buttonNamed(name);
        if (!button) return std::nullopt;
        command.button = *button;
        if (verb == "click") {
            command.kind = PhoneCommand::Kind::click;
            command.x = extra.empty() ? 1 : std::atoi(extra.c_str());
            if (command.x < 0 || command.x > 255) return std::nullopt;
        } else {
            command.kind = PhoneCommand::Kind::button;
            if (extra != "down" && extra != "up") return std::nullopt;
            command.isDown = extra == "down";
        }
        return command;
    }
    if (verb == "text") {
        command.kind = PhoneCommand::Kind::text;
        std::string rest;
        std::getline(in, rest);
        command.text = rest.empty() ? rest : rest.substr(1);
        return command;
    }
    if (verb == "key") {
        std::string name, modifiers;
        in >> name >> modifiers;
        auto key = keyNamed(name);
        auto parsed = modifiersNamed(modifiers);
        if (!key || !parsed) return std::nullopt;
        command.kind = PhoneCommand::Kind::key;
        command.key = *key;
        command.modifiers = *parsed;
        return command;
    }
    if (verb == "media") {
        std::string name;
        in >> name;
        auto media = mediaNamed(name);
        if (!media) return std::nullopt;
        command.kind = PhoneCommand::Kind::media;
        command.media = *media;
        return command;
    }
    if (verb == "ping") {
        command.kind = PhoneCommand::Kind::ping;
        return command;
    }
    if (verb == "wait") {
        command.kind = PhoneCommand::Kind::wait;
        if (!(in >> command.seconds) || command.seconds < 0) return std::nullopt;
        return command;
    }
    return std::nullopt;
}

void runPhoneCommand(PhoneClient& phone, const PhoneCommand& command) {
    const bool viaDatagram = command.path != PhoneCommand::Path::stream && phone.datagramInfo().has_value();
    using M = MouseMessage;
    switch (command.kind) {
        case PhoneCommand::Kind::motion:
            phone.moveBy(command.x, command.y, viaDatagram);
            break;
        case PhoneCommand::Kind::precise:
            phone.preciseMoveBy(command.x, command.y, viaDatagram);
            break;
        case PhoneCommand::Kind::scroll:
            phone.scrollBy(command.x, command.y, viaDatagram);
            break;
        case PhoneCommand::Kind::wheel:
            phone.send(M{M::Scroll{static_cast<int16_t>(command.x), static_cast<int16_t>(command.y)}});
            break;
        case PhoneCommand::Kind::move:
            phone.send(M{M::Move{static_cast<int16_t>(command.x), static_cast<int16_t>(command.y)}});
            break;
        case PhoneCommand::Kind::click:
            phone.send(M{M::Click{command.button, static_cast<uint8_t>(command.x)}});
            break;
        case PhoneCommand::Kind::button:
            phone.send(M{M::Button{command.button, command.isDown}});
            break;
        case PhoneCommand::Kind::text:
            for (const auto& piece : M::textChunks(command.text)) phone.send(M{M::Text{piece}});
            break;
        case PhoneCommand::Kind::key:
            phone.send(M{M::Key{command.key, command.modifiers}});
            break;
        case PhoneCommand::Kind::media:
            phone.send(M{M::Media{command.media}});
            break;
        case PhoneCommand::Kind::ping:
            phone.send(M{M::Ping{phone.nowMs()}});
            break;
        case PhoneCommand::Kind::wait:
            std::this_thread::sleep_for(std::chrono::duration<double>(command.seconds));
            break;
    }
}

std::string eventJson(const PhoneClient::Event& event) {
    nlohmann::json out;
    out["at"] = event.at;
    if (event.kind == PhoneClient::Event::Kind::closed) {
        out["event"] = "closed";
        return out.dump();
    }
    if (event.kind == PhoneClient::Event::Kind::frame) {
        out["event"] = "frame";
        out["kind"] = event.frameKind;
        if (event.deniedReason) out["reason"] = static_cast<int>(*event.deniedReason);
        return out.dump();
    }
    out["event"] = "message";
    out["via"] = event.viaDatagram ? "datagram" : "stream";
    using M = MouseMessage;
    const M& message = *event.message;
    out["kind"] = messageKindName(message);
    if (const auto* m = std::get_if<M::Welcome>(&message.value)) out["computerName"] = m->computerName;
    if (const auto* m = std::get_if<M::Pong>(&message.value)) out["stamp"] = m->stamp;
    if (const auto* m = std::get_if<M::MotionAck>(&message.value)) out["seq"] = m->seq;
    if (const auto* m = std::get_if<M::DatagramInfo>(&message.value)) {
        out["token"] = m->token;
        out["port"] = m->port;
    }
    if (const auto* m = std::get_if<M::Status>(&message.value)) {
        out["inputAllowed"] = m->inputAllowed;
        out["preciseMotion"] = m->preciseMotion;
        out["keyboard"] = m->keyboard;
    }
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tovelo
