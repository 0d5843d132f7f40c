// Keystrokes through a virtual keyboard of the Wayland compositor (wlroots'
// virtual-keyboard protocol). The keyboard is the helper's own device: its keymap
// holds exactly the characters being typed, one key each, and BackSpace.
//
// The compositor hands a keyboard's new keymap to the focused application before
// any later key of that keyboard, but an application may look a key up only when it
// handles the event. So, as with XTest, a key gets a new character only in the next
// stretch, after the caller has read back that the application took the previous one.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/keyboard/keyboard_backends.h"
#include "platform/keyboard/virtual_keymap.h"
#include "platform/keyboard/wayland_roundtrip.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace selection_helper::keyboard {
namespace {

// Every exchange with the compositor; a compositor that takes longer is stuck.
constexpr std::chrono::milliseconds kExchangeTimeout{2000};

struct Globals {
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  // The first seat: the one a desktop has.
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr) {
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 &&
             globals->manager == nullptr) {
    globals->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}

void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

std::uint32_t nowMs() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

class WaylandKeyboard final : public Keyboard {
 public:
  // Takes the connection and its registry; the registry's listener writes into
  // globals(), which lives as long as the registry does.
  WaylandKeyboard(wl_display* display, wl_registry* registry) : display_(display), registry_(registry) {}

  ~WaylandKeyboard() override {
    if (keyboard_ != nullptr) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (globals_.manager != nullptr) zwp_virtual_keyboard_manager_v1_destroy(globals_.manager);
    if (globals_.seat != nullptr) wl_seat_destroy(globals_.seat);
    wl_registry_destroy(registry_);
    // Every key went out with a round trip already; the compositor drops what is left
    // of a client that goes.
    wl_display_flush(display_);
    wl_display_disconnect(display_);
  }

  Globals& globals() { return globals_; }

  // Makes the virtual keyboard with a keymap that holds only BackSpace.
  bool start() {
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals_.manager, globals_.seat);
    return keyboard_ != nullptr && uploadKeymap() && roundtrip(display_, kExchangeTimeout);
  }

  // The protocol does not tell which window has the focus.
  std::optional<std::int32_t> focusedProcess() override { return std::nullopt; }

  // Keys of this keyboard reach the application with this keyboard's own modifier
  // state (none), whatever another keyboard holds down.
  bool modifiersHeld() override { return false; }

  std::size_t prepare(const std::vector<char32_t>& codePoints, std::size_t from) override {
    bool changed = false;
    const std::size_t count = keys_.prepare(codePoints, from, changed);
    if (count == 0) return 0;
    if (changed && (!uploadKeymap() || !roundtrip(display_, kExchangeTimeout))) return 0;
    return count;
  }

  bool type(const std::vector<char32_t>& codePoints, std::size_t from, std::size_t count) override {
    for (std::size_t i = from; i < from + count && i < codePoints.size(); ++i) {
      const std::optional<std::uint32_t> key = keys_.keyOf(codePoints[i]);
      if (!key) return false;
      press(*key);
    }
    return roundtrip(display_, kExchangeTimeout);
  }

  bool eraseSelection() override {
    press(kBackSpaceCode);
    return roundtrip(display_, kExchangeTimeout);
  }

  // Nothing of the user's keyboards was changed; the virtual keyboard goes with the
  // helper.
  void restore() override {}

  bool reachesWaylandWindow() const override { return true; }

 private:
  void press(std::uint32_t key) {
    const std::uint32_t time = nowMs();
    zwp_virtual_keyboard_v1_key(keyboard_, time, key, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(keyboard_, time, key, WL_KEYBOARD_KEY_STATE_RELEASED);
  }

  bool uploadKeymap() {
    const std::string text = keys_.keymapText();
    const int fd = memfd_create("orvo-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return false;
    // The compositor maps the whole size, terminating NUL included.
    const std::size_t size = text.size() + 1;
    bool written = ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (std::size_t done = 0; written && done < text.size();) {
      const ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) written = false;
      else done += static_cast<std::size_t>(n);
    }
    if (written) {
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
      // The request carries a copy of the descriptor.
      zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                     static_cast<std::uint32_t>(size));
      zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    }
    close(fd);
    return written;
  }

  wl_display* display_;
  wl_registry* registry_;
  Globals globals_;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  VirtualKeys keys_;
};

}  // namespace

std::unique_ptr<Keyboard> openWaylandKeyboard() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return nullptr;
  wl_registry* registry = wl_display_get_registry(display);
  if (registry == nullptr) {
    wl_display_disconnect(display);
    return nullptr;
  }
  // The keyboard owns the registry from here on, and the globals its listener fills:
  // any later dispatch (every round trip) may still announce a global.
  auto keyboard = std::make_unique<WaylandKeyboard>(display, registry);
  wl_registry_add_listener(registry, &kRegistryListener, &keyboard->globals());
  const bool listed = roundtrip(display, kExchangeTimeout);
  const Globals& globals = keyboard->globals();
  if (!listed || globals.seat == nullptr || globals.manager == nullptr || !keyboard->start()) {
    return nullptr;
  }
  return keyboard;
}

}  // namespace selection_helper::keyboard
