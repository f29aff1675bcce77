// Byte strings as the protocol passes them: owned vectors at rest, spans in arguments, and a
// fixed-capacity buffer for frame fields so the pointer-motion path does not touch the heap.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tovelo {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// At most Capacity bytes held inline. Assigning more than Capacity keeps the first Capacity bytes;
// callers size Capacity from the wire limits, so that never happens with well-formed input.
template <std::size_t Capacity>
class BoundedBytes {
public:
    BoundedBytes() = default;
    explicit BoundedBytes(ByteView bytes) { assign(bytes); }

    void assign(ByteView bytes) {
        size_ = static_cast<uint16_t>(std::min(bytes.size(), Capacity));
        std::copy_n(bytes.begin(), size_, storage_.begin());
    }

    const uint8_t* data() const { return storage_.data(); }
    uint8_t* data() { return storage_.data(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    static constexpr std::size_t capacity() { return Capacity; }
    const uint8_t* begin() const { return storage_.data(); }
    const uint8_t* end() const { return storage_.data() + size_; }
    ByteView view() const { return {storage_.data(), size_}; }
    operator ByteView() const { return view(); }  // NOLINT(google-explicit-constructor)
    Bytes toBytes() const { return Bytes(begin(), end()); }

    friend bool operator==(const BoundedBytes& a, const BoundedBytes& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::array<uint8_t, Capacity> storage_{};
    uint16_t size_ = 0;
};

inline bool equalBytes(ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

inline void appendBytes(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace tovelo
