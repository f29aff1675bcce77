// Counts heap allocations and live heap bytes of the whole benchmark process, both through operator new and
// through OpenSSL, so a benchmark can report allocations per message and the memory a structure holds.
#pragma once

#include <atomic>

extern std::atomic<long> heapAllocations;
extern std::atomic<long> liveBytes;

// Routes OpenSSL's allocations through the counter; call first in main. False when OpenSSL refuses.
bool countOpensslAllocations();
