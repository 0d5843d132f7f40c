/*
 * Reads the XKB keymap that the compositor hands to a keyboard of the first seat. seatKeymap runs
 * up to three round trips in order: the registry's globals bind the first wl_seat, the seat's
 * capabilities tell whether it has a keyboard, and the wl_keyboard's keymap event copies the text
 * out. Every listener writes into one SeatState on seatKeymap's stack, so the proxies that report
 * into it are destroyed before it returns.
 */
#include "platform/keyboard/seat_keymap.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>

#include "platform/keyboard/wayland_roundtrip.h"

namespace selection_helper::keyboard {
namespace {

// A keymap is some tens of kilobytes; more is not one.
constexpr std::uint32_t kMaxKeymap = 4u << 20;

// keymap stays empty unless a keymap event of the XKB format and an accepted size arrives.
struct SeatState {
  wl_seat* seat = nullptr;
  bool hasKeyboard = false;
  std::optional<std::string> keymap;
};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* state = static_cast<SeatState*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && state->seat == nullptr) {
    state->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  }
}
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

void onCapabilities(void* data, wl_seat*, std::uint32_t capabilities) {
  // Each capabilities event overwrites the flag, so the latest one counts.
  static_cast<SeatState*>(data)->hasKeyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
}
void onName(void*, wl_seat*, const char*) {}
constexpr wl_seat_listener kSeatListener{onCapabilities, onName};

void onKeymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
  auto* state = static_cast<SeatState*>(data);
  // Another format, a size of 0 or one above 4 MiB (4,194,304 bytes) is ignored, but the
  // descriptor is still closed below.
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size <= kMaxKeymap) {
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
      // The text ends with a NUL that is counted in the size.
      state->keymap = std::string(static_cast<const char*>(mapped), strnlen(static_cast<const char*>(mapped), size));
      munmap(mapped, size);
    }
  }
  // The received descriptor belongs to this client, so it is closed on every path.
  close(fd);
}
void onEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void onLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void onKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
// The last slot is repeat_info, which a seat bound at version 1 does not send.
constexpr wl_keyboard_listener kKeyboardListener{onKeymap, onEnter, onLeave, onKey, onModifiers, nullptr};

}  // namespace

std::optional<std::string> seatKeymap(wl_display* shared, std::chrono::milliseconds timeout) {
  // Only a connection opened here is disconnected at the end.
  wl_display* display = shared != nullptr ? shared : wl_display_connect(nullptr);
  if (display == nullptr) return std::nullopt;
  // Lives as long as the registry, the seat and the keyboard that report into it.
  SeatState state;
  wl_registry* registry = wl_display_get_registry(display);
  wl_keyboard* keyboard = nullptr;
  if (registry != nullptr) {
    wl_registry_add_listener(registry, &kRegistryListener, &state);
    // Each step needs the previous round trip; a timeout skips the rest but still reaches the
    // cleanup.
    if (roundtrip(display, timeout) && state.seat != nullptr) {
      wl_seat_add_listener(state.seat, &kSeatListener, &state);
      if (roundtrip(display, timeout) && state.hasKeyboard) {
        keyboard = wl_seat_get_keyboard(state.seat);
        wl_keyboard_add_listener(keyboard, &kKeyboardListener, &state);
        // Its result is not checked: whether a keymap arrived decides the answer.
        roundtrip(display, timeout);
      }
    }
  }
  // Destroyed in reverse order of creation, before state leaves scope.
  if (keyboard != nullptr) wl_keyboard_destroy(keyboard);
  if (state.seat != nullptr) wl_seat_destroy(state.seat);
  if (registry != nullptr) wl_registry_destroy(registry);
  if (shared == nullptr) wl_display_disconnect(display);
  return state.keymap;
}

}  // namespace selection_helper::keyboard
