// The phone simulator's command language and its machine-readable output: one command per line in,
// one JSON object per line out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phone_client.hpp"

namespace tovelo {

struct PhoneCommand {
    enum class Kind { motion, precise, scroll, wheel, move, click, button, text, key, media, ping, wait };
    enum class Path { automatic, stream, datagram };
    Kind kind = Kind::ping;
    Path path = Path::automatic;
    int x = 0, y = 0;  // deltas; click count in x
    MouseButton button = MouseButton::left;
    bool isDown = false;
    std::string text;
    KeyboardKey key = KeyboardKey::returnKey;
    KeyModifiers modifiers;
    MediaKey media = MediaKey::playPause;
    double seconds = 0;
};

// Nothing for a line that is not a command; blank lines and lines starting with '#' are not commands
// either (callers skip them with isCommandLine).
//   motion DX DY [stream|datagram]   running-total motion (datagram when announced, unless "stream")
//   precise DX DY [stream|datagram]  precise motion, same rules
//   scroll DX DY [stream|datagram]   scroll motion, same rules
//   wheel DX DY                      one scroll message (wheel steps, outside any gesture)
//   move DX DY                       one relative move message
//   click left|right|middle [COUNT]
//   button left|right|middle down|up
//   text ANY TEXT TO THE END OF THE LINE
//   key return|backspace|escape|tab|left|right|up|down [shift,control,option,command]
//   media playPause|next|previous|volumeUp|volumeDown|mute
//   ping
//   wait SECONDS
std::optional<PhoneCommand> parsePhoneCommand(std::string_view line);
bool isCommandLine(std::string_view line);

// Sends the command (waits for `wait`).
void runPhoneCommand(PhoneClient& phone, const PhoneCommand& command);

// {"event":"frame","kind":"serverCommit"}, {"event":"message","via":"datagram","kind":"motionAck","seq":12}…
std::string eventJson(const PhoneClient::Event& event);

}  // namespace tovelo
