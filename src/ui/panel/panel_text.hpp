// The terminal front end's panel as text: the panel's rows drawn as lines, with the keys that act on them,
// and the open question under them. Pure functions of the panel state.
#pragma once

#include <string>

#include "ui/panel/panel_model.hpp"

namespace tovelo {

std::string renderPanel(const PanelState& state);

}  // namespace tovelo
