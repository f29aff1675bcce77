#include "platform/x11/x11_keycode_pool.hpp"

#include <algorithm>
#include <limits>

namespace tovelo {

X11KeycodePool::X11KeycodePool(std::vector<int> spareKeycodes, double rebindSettle)
    : rebindSettle_(rebindSettle) {
    for (int keycode : spareKeycodes) slots_.push_back({keycode, std::nullopt, 0});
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
        if (now - oldest.lastUse >= rebindSettle_) chosen = &oldest;
    }
    if (!chosen) return std::nullopt;
    chosen->keysym = keysym;
    chosen->lastUse = now;
    lastUse_ = now;
    return Lease{chosen->keycode, needsBinding};
}

double X11KeycodePool::retryAt() const {
    if (slots_.empty()) return std::numeric_limits<double>::infinity();
    double oldest = std::numeric_limits<double>::infinity();
    for (const Slot& slot : slots_) {
        if (!slot.keysym) return 0;
        oldest = std::min(oldest, slot.lastUse);
    }
    return oldest + rebindSettle_;
}

bool X11KeycodePool::isSpare(int keycode) const {
    return std::any_of(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.keycode == keycode; });
}

bool X11KeycodePool::hasBindings() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.keysym.has_value(); });
}

std::vector<int> X11KeycodePool::takeBindings() {
    std::vector<int> bound;
    for (Slot& slot : slots_) {
        if (slot.keysym) bound.push_back(slot.keycode);
        slot.keysym.reset();
    }
    return bound;
}

}  // namespace tovelo
