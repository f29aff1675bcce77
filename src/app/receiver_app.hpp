// The composition root: the one place that picks the real implementations and wires the receiver together.
#pragma once

#include "app/command_line.hpp"

namespace tovelo {

// The check mode: "1" or "0" and a line end on standard output; nothing else is created.
int runInputCheck();

// Runs the receiver until the user quits or a quit signal arrives: with the desktop front end when a display
// can be reached and the terminal one was not asked for, else in the terminal. argc and argv go to the
// toolkit; the check mode never comes here, so it never loads or starts the toolkit.
int runReceiver(const CommandLine& commandLine, int argc, char** argv);

}  // namespace tovelo
