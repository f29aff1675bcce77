// tovelo-wayland-recorder: a Wayland window that writes what an ordinary application receives, one JSON
// object per line on standard output: when its seat's pointer and keyboard are bound and the window is shown,
// and then every pointer event (enter, motion, button, axis, axis_source, axis_stop, axis_discrete, frame)
// and every key (its keysym, the text it types, the modifiers in effect) as the toolkit would read them
// through libxkbcommon.
//   tovelo-wayland-recorder [--title TITLE]
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "xdg-shell-client-protocol.h"

namespace {

using nlohmann::json;

void emit(json object) {
    std::cout << object.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

const char* axisName(uint32_t axis) {
    return axis == WL_POINTER_AXIS_VERTICAL_SCROLL ? "vertical" : "horizontal";
}

const char* sourceName(uint32_t source) {
    switch (source) {
        case WL_POINTER_AXIS_SOURCE_WHEEL:
            return "wheel";
        case WL_POINTER_AXIS_SOURCE_FINGER:
            return "finger";
        case WL_POINTER_AXIS_SOURCE_CONTINUOUS:
            return "continuous";
        default:
            return "wheel tilt";
    }
}

struct Recorder {
    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wmBase = nullptr;
    wl_seat* seat = nullptr;
    wl_pointer* pointer = nullptr;
    wl_keyboard* keyboard = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* xdgSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    int width = 0, height = 0;
    int pendingWidth = 0, pendingHeight = 0;
    bool shown = false;
    std::string title = "tovelo-recorder";

    xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;

    void reportBound() {
        emit({{"event", "bound"}, {"pointer", pointer != nullptr}, {"keyboard", keyboard != nullptr}});
    }

    void draw() {
        if (buffer) wl_buffer_destroy(buffer);
        const int stride = width * 4;
        const int size = stride * height;
        const int fd = memfd_create("tovelo-recorder", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, size) != 0) return;
        if (void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            pixels != MAP_FAILED) {
            auto* p = static_cast<uint32_t*>(pixels);
            for (int i = 0; i < width * height; ++i) p[i] = 0xFF3366AA;
            munmap(pixels, size);
        }
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
        buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
        wl_shm_pool_destroy(pool);
        close(fd);
        wl_surface_attach(surface, buffer, 0, 0);
        wl_surface_damage(surface, 0, 0, width, height);
        wl_surface_commit(surface);
    }
};

// Registry and shell.
void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* r = static_cast<Recorder*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        r->compositor =
            static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        r->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        r->wmBase = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !r->seat) {
        r->seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
    }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener{global, globalRemove};

void ping(void*, xdg_wm_base* base, uint32_t serial) {
    xdg_wm_base_pong(base, serial);
}
const xdg_wm_base_listener wmBaseListener{ping};

void toplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    auto* r = static_cast<Recorder*>(data);
    r->pendingWidth = width > 0 ? width : 320;
    r->pendingHeight = height > 0 ? height : 240;
}
void toplevelClose(void*, xdg_toplevel*) {}
// Bound at version 1: the later events never come.
const xdg_toplevel_listener toplevelListener{toplevelConfigure, toplevelClose, nullptr, nullptr};

void surfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    auto* r = static_cast<Recorder*>(data);
    xdg_surface_ack_configure(surface, serial);
    if (r->pendingWidth != r->width || r->pendingHeight != r->height || !r->buffer) {
        r->width = r->pendingWidth;
        r->height = r->pendingHeight;
        r->draw();
        emit({{"event", "configure"}, {"width", r->width}, {"height", r->height}});
    } else {
        wl_surface_commit(r->surface);
    }
    if (!r->shown) {
        r->shown = true;
        emit({{"event", "shown"}});
    }
}
const xdg_surface_listener surfaceListener{surfaceConfigure};

// Pointer.
void pointerEnter(void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
    emit({{"event", "enter"}, {"x", wl_fixed_to_double(x)}, {"y", wl_fixed_to_double(y)}});
}
void pointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) {
    emit({{"event", "leave"}});
}
void pointerMotion(void*, wl_pointer*, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
    emit({{"event", "motion"}, {"time", time}, {"x", wl_fixed_to_double(x)}, {"y", wl_fixed_to_double(y)}});
}
void pointerButton(void*, wl_pointer*, uint32_t, uint32_t time, uint32_t button, uint32_t state) {
    emit({{"event", "button"},
          {"time", time},
          {"button", button},
          {"state", state == WL_POINTER_BUTTON_STATE_PRESSED ? "pressed" : "released"}});
}
void pointerAxis(void*, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
    emit({{"event", "axis"}, {"axis", axisName(axis)}, {"value", wl_fixed_to_double(value)}});
}
void pointerFrame(void*, wl_pointer*) {
    emit({{"event", "frame"}});
}
void pointerAxisSource(void*, wl_pointer*, uint32_t source) {
    emit({{"event", "axis_source"}, {"source", sourceName(source)}});
}
void pointerAxisStop(void*, wl_pointer*, uint32_t, uint32_t axis) {
    emit({{"event", "axis_stop"}, {"axis", axisName(axis)}});
}
void pointerAxisDiscrete(void*, wl_pointer*, uint32_t axis, int32_t discrete) {
    emit({{"event", "axis_discrete"}, {"axis", axisName(axis)}, {"discrete", discrete}});
}
// Filled by name: each Wayland release may add events at the end, and those stay null here since the
// pointer is bound below the version that brings them (value120 came with 8).
wl_pointer_listener makePointerListener() {
    wl_pointer_listener listener{};
    listener.enter = pointerEnter;
    listener.leave = pointerLeave;
    listener.motion = pointerMotion;
    listener.button = pointerButton;
    listener.axis = pointerAxis;
    listener.frame = pointerFrame;
    listener.axis_source = pointerAxisSource;
    listener.axis_stop = pointerAxisStop;
    listener.axis_discrete = pointerAxisDiscrete;
    return listener;
}
const wl_pointer_listener pointerListener = makePointerListener();

// Keyboard.
void keyboardKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    auto* r = static_cast<Recorder*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        if (void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0); text != MAP_FAILED) {
            xkb_keymap* keymap =
                xkb_keymap_new_from_string(r->xkb, static_cast<const char*>(text), XKB_KEYMAP_FORMAT_TEXT_V1,
                                           XKB_KEYMAP_COMPILE_NO_FLAGS);
            munmap(text, size);
            if (keymap) {
                if (r->state) xkb_state_unref(r->state);
                if (r->keymap) xkb_keymap_unref(r->keymap);
                r->keymap = keymap;
                r->state = xkb_state_new(keymap);
            }
        }
    }
    close(fd);
    emit({{"event", "keymap"}, {"size", size}, {"valid", r->state != nullptr}});
}
void keyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {
    emit({{"event", "keyboard_enter"}});
}
void keyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {
    emit({{"event", "keyboard_leave"}});
}
void keyboardKey(void* data, wl_keyboard*, uint32_t, uint32_t time, uint32_t key, uint32_t state) {
    auto* r = static_cast<Recorder*>(data);
    json event{{"event", "key"},
               {"time", time},
               {"key", key},
               {"state", state == WL_KEYBOARD_KEY_STATE_PRESSED ? "pressed" : "released"}};
    if (r->state) {
        const xkb_keysym_t keysym = xkb_state_key_get_one_sym(r->state, key + 8);
        char name[64];
        xkb_keysym_get_name(keysym, name, sizeof name);
        event["keysym"] = name;
        char text[64];
        xkb_state_key_get_utf8(r->state, key + 8, text, sizeof text);
        event["utf8"] = text;
        json modifiers = json::array();
        for (const char* modifier :
             {XKB_MOD_NAME_SHIFT, XKB_MOD_NAME_CTRL, XKB_MOD_NAME_ALT, XKB_MOD_NAME_LOGO})
            if (xkb_state_mod_name_is_active(r->state, modifier, XKB_STATE_MODS_EFFECTIVE) > 0)
                modifiers.push_back(modifier);
        event["modifiers"] = modifiers;
    }
    emit(event);
}
void keyboardModifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                       uint32_t locked, uint32_t group) {
    auto* r = static_cast<Recorder*>(data);
    if (r->state) xkb_state_update_mask(r->state, depressed, latched, locked, 0, 0, group);
    emit({{"event", "modifiers"}, {"depressed", depressed}, {"latched", latched}, {"locked", locked}});
}
void keyboardRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener keyboardListener{keyboardKeymap, keyboardEnter,     keyboardLeave,
                                            keyboardKey,    keyboardModifiers, keyboardRepeat};

// Seat: devices come and go as the compositor gains and loses them.
void seatCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
    auto* r = static_cast<Recorder*>(data);
    const bool hasPointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    const bool hasKeyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    if (hasPointer && !r->pointer) {
        r->pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(r->pointer, &pointerListener, r);
    } else if (!hasPointer && r->pointer) {
        wl_pointer_release(r->pointer);
        r->pointer = nullptr;
    }
    if (hasKeyboard && !r->keyboard) {
        r->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(r->keyboard, &keyboardListener, r);
    } else if (!hasKeyboard && r->keyboard) {
        wl_keyboard_release(r->keyboard);
        r->keyboard = nullptr;
    }
    r->reportBound();
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener{seatCapabilities, seatName};

}  // namespace

int main(int argc, char** argv) {
    Recorder r;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--title") r.title = argv[++i];
    r.display = wl_display_connect(nullptr);
    if (!r.display) {
        emit({{"event", "error"}, {"what", "no compositor"}});
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(r.display);
    wl_registry_add_listener(registry, &registryListener, &r);
    wl_display_roundtrip(r.display);
    if (!r.compositor || !r.shm || !r.wmBase || !r.seat) {
        emit({{"event", "error"}, {"what", "missing globals"}});
        return 1;
    }
    xdg_wm_base_add_listener(r.wmBase, &wmBaseListener, &r);
    wl_seat_add_listener(r.seat, &seatListener, &r);
    r.surface = wl_compositor_create_surface(r.compositor);
    r.xdgSurface = xdg_wm_base_get_xdg_surface(r.wmBase, r.surface);
    xdg_surface_add_listener(r.xdgSurface, &surfaceListener, &r);
    r.toplevel = xdg_surface_get_toplevel(r.xdgSurface);
    xdg_toplevel_add_listener(r.toplevel, &toplevelListener, &r);
    xdg_toplevel_set_title(r.toplevel, r.title.c_str());
    xdg_toplevel_set_app_id(r.toplevel, r.title.c_str());
    wl_surface_commit(r.surface);
    while (wl_display_dispatch(r.display) >= 0) {
    }
    return 0;
}
