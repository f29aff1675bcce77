// Running totals (16 bits) and sequence numbers (32 bits) wrap around; both sides read them the same
// way, so a lost message costs nothing, a repeated one moves nothing, and order survives the wrap.
#pragma once

#include <cstdint>

namespace tovelo::wrapping {

// The step from the last running total to a new one, read as signed.
constexpr int16_t totalDelta(int16_t total, uint16_t last) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(total) - last));
}

// A running total moved on by `delta`, wrapping as the receiver reads it.
constexpr int16_t advanceTotal(int16_t total, int delta) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(total) + static_cast<uint16_t>(delta)));
}

// Whether `seq` is `reference` or newer on the wrapping counter.
constexpr bool isAtOrAfter(uint32_t seq, uint32_t reference) {
    return static_cast<int32_t>(seq - reference) >= 0;
}

}  // namespace tovelo::wrapping
