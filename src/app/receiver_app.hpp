// The composition root: the one place that picks the real implementations and wires the receiver together.
#pragma once

#include "app/command_line.hpp"

namespace tovelo {

// The check mode: "1" or "0" and a line end on standard output; nothing else is created.
int runAccessibilityCheck();

// Runs the receiver with the terminal front end until the user quits or a quit signal arrives.
int runReceiver(const CommandLine& commandLine);

}  // namespace tovelo
