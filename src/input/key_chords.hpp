// The keys a phone sends, with its modifiers, as the keys a Linux desktop gets: the one table that maps the
// phone's key and modifier vocabulary to the receiver's special keys and modifier sets.
#pragma once

#include <vector>

#include "input/events/event_vocabulary.hpp"
#include "protocol/input_vocabulary.hpp"

namespace tovelo {

// The strokes that carry out key with modifiers, in order.
std::vector<KeyStroke> strokesForKey(KeyboardKey key, KeyModifiers modifiers);

}  // namespace tovelo
