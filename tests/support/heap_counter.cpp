#include "support/heap_counter.hpp"

#include <malloc.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <new>

std::atomic<long> heapAllocations{0};
std::atomic<long> liveBytes{0};

namespace {

void* counted(void* p) {
    if (p) {
        heapAllocations.fetch_add(1, std::memory_order_relaxed);
        liveBytes.fetch_add(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
    }
    return p;
}
void uncounted(void* p) {
    if (p) liveBytes.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
void* opensslMalloc(std::size_t size, const char*, int) {
    return counted(std::malloc(size));
}
void* opensslRealloc(void* p, std::size_t size, const char*, int) {
    if (p) liveBytes.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
    return counted(std::realloc(p, size));
}
void opensslFree(void* p, const char*, int) {
    uncounted(p);
}

}  // namespace

// Kept out of line: inlined into callers, g++ pairs the malloc and free below with new and delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (void* p = counted(std::malloc(size == 0 ? 1 : size))) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    uncounted(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    uncounted(p);
}

bool countOpensslAllocations() {
    return CRYPTO_set_mem_functions(opensslMalloc, opensslRealloc, opensslFree) == 1;
}
