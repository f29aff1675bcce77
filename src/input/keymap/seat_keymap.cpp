#include "input/keymap/seat_keymap.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <string_view>

namespace tovelo {

struct SeatKeymap::Listeners {
    static void capabilities(void* data, wl_seat* seat, uint32_t caps) {
        auto* self = static_cast<SeatKeymap*>(data);
        const bool hasKeyboard = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
        if (hasKeyboard && !self->keyboard_) {
            self->keyboard_ = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(self->keyboard_, &keyboardListener, self);
        } else if (!hasKeyboard && self->keyboard_) {
            wl_keyboard_destroy(self->keyboard_);
            self->keyboard_ = nullptr;
        }
    }
    static void name(void*, wl_seat*, const char*) {}

    static void keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
        auto* self = static_cast<SeatKeymap*>(data);
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
            void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                if (auto keys = LayoutKeys::fromKeymap({static_cast<const char*>(mapped), size}))
                    self->keys_ = std::move(keys);
                munmap(mapped, size);
            }
        }
        close(fd);
    }
    static void enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
    static void leave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
    static void key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void repeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

    static constexpr wl_seat_listener seatListener{capabilities, name};
    static constexpr wl_keyboard_listener keyboardListener{keymap, enter, leave, key, modifiers, repeatInfo};
};

SeatKeymap::SeatKeymap(wl_seat* seat) : seat_(seat) {
    wl_seat_add_listener(seat_, &Listeners::seatListener, this);
}

SeatKeymap::~SeatKeymap() {
    if (keyboard_) wl_keyboard_destroy(keyboard_);
}

}  // namespace tovelo
