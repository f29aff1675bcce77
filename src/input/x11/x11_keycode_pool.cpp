#include "input/x11/x11_keycode_pool.hpp"

#include <algorithm>
#include <limits>

namespace tovelo {

X11KeycodePool::X11KeycodePool(std::vector<int> spareKeycodes, int levels, double quietTime)
    : keycodes_(std::move(spareKeycodes)), levels_(std::max(1, levels)), quietTime_(quietTime) {
    // Plain levels first: a character that needs no Shift is the simpler key press.
    for (int level = 0; level < levels_; ++level)
        for (int keycode : keycodes_) slots_.push_back({keycode, level, std::nullopt, 0});
}

std::optional<X11KeycodePool::Lease> X11KeycodePool::acquire(uint32_t keysym, double now) {
    Slot* chosen = nullptr;
    bool needsBinding = true;
    for (Slot& slot : slots_) {
        if (slot.keysym == keysym) {
            chosen = &slot, needsBinding = false;
            break;
        }
    }
    if (!chosen) {
        for (Slot& slot : slots_) {
            if (!slot.keysym) {
                chosen = &slot;
                break;
            }
        }
    }
    if (!chosen && !slots_.empty()) {
        Slot& oldest = *std::min_element(slots_.begin(), slots_.end(),
                                         [](const Slot& a, const Slot& b) { return a.lastUse < b.lastUse; });
        if (now - oldest.lastUse >= quietTime_ && oldest.lastUse < now) chosen = &oldest;
    }
    if (!chosen) return std::nullopt;
    chosen->keysym = keysym;
    chosen->lastUse = now;
    lastUse_ = std::max(lastUse_, now);
    return Lease{chosen->keycode, chosen->level, needsBinding};
}

void X11KeycodePool::noteUse(int keycode, int level, double now) {
    for (Slot& slot : slots_) {
        if (slot.keycode == keycode && slot.level == level && slot.keysym) {
            slot.lastUse = std::max(slot.lastUse, now);
            lastUse_ = std::max(lastUse_, now);
            return;
        }
    }
}

std::optional<X11KeycodePool::Lease> X11KeycodePool::find(uint32_t keysym) const {
    for (const Slot& slot : slots_)
        if (slot.keysym == keysym) return Lease{slot.keycode, slot.level, false};
    return std::nullopt;
}

double X11KeycodePool::retryAt() const {
    if (slots_.empty()) return std::numeric_limits<double>::infinity();
    double oldest = std::numeric_limits<double>::infinity();
    for (const Slot& slot : slots_) {
        if (!slot.keysym) return 0;
        oldest = std::min(oldest, slot.lastUse);
    }
    return oldest + quietTime_;
}

bool X11KeycodePool::isSpare(int keycode) const {
    return std::find(keycodes_.begin(), keycodes_.end(), keycode) != keycodes_.end();
}

bool X11KeycodePool::hasBindings() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.keysym.has_value(); });
}

std::vector<uint32_t> X11KeycodePool::rowOf(int keycode) const {
    std::vector<uint32_t> row(static_cast<std::size_t>(levels_), 0);
    for (const Slot& slot : slots_)
        if (slot.keycode == keycode && slot.keysym) row[static_cast<std::size_t>(slot.level)] = *slot.keysym;
    return row;
}

std::vector<int> X11KeycodePool::takeBindings() {
    std::vector<int> bound;
    for (Slot& slot : slots_) {
        if (slot.keysym && std::find(bound.begin(), bound.end(), slot.keycode) == bound.end())
            bound.push_back(slot.keycode);
        slot.keysym.reset();
    }
    return bound;
}

}  // namespace tovelo
