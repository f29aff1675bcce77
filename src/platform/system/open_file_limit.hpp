// How many files the process may hold open. Every phone connection takes a descriptor, and a flood of
// connections must leave room for the listener to take the next phone.
#pragma once

#include <cstdint>

namespace tovelo {

// Raises the soft limit on open files to the hard limit; returns the soft limit in force afterwards, 0
// when it cannot be read.
uint64_t raiseOpenFileLimit();

}  // namespace tovelo
