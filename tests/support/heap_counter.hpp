// Counts heap allocations and live heap bytes of the whole process by replacing operator new (and, once
// asked, OpenSSL's allocator), so a test can require a path to allocate nothing and a benchmark can report
// allocations per message and the memory a structure holds. Linking it is what turns it on.
#pragma once

#include <atomic>

extern std::atomic<long> heapAllocations;
extern std::atomic<long> liveBytes;

// Routes OpenSSL's allocations through the counter; call first in main. False when OpenSSL refuses.
bool countOpensslAllocations();
