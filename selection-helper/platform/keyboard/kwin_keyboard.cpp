// KWin's fake input presses keys of the seat's keymap (see seat_layout_keyboard.h),
// with Caps Lock and Num Lock from KWin's key states. The focus comes from KWin itself
// (a one-shot script): the window found before the first key must be the active one
// before every batch.
#include "platform/keyboard/kwin_keyboard.h"

#include <unistd.h>
#include <wayland-client.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>

#include "kde-fake-input-client-protocol.h"
#include "kde-keystate-client-protocol.h"
#include "platform/atspi/bus_connection.h"
#include "platform/keyboard/kwin_active_window.h"
#include "platform/keyboard/seat_layout_keyboard.h"
#include "platform/keyboard/wayland_roundtrip.h"

namespace selection_helper::keyboard {
namespace {

constexpr std::chrono::milliseconds kExchangeTimeout{2000};
// KWin answered its script's question in 8 to 32 ms; a busy one gets longer.
constexpr std::chrono::milliseconds kFocusTimeout{1000};

struct KwinGlobals {
  org_kde_kwin_fake_input* fakeInput = nullptr;
  org_kde_kwin_keystate* keyState = nullptr;
  std::array<std::uint32_t, 3> states{};  // by org_kde_kwin_keystate_key
  bool statesSeen = false;
};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto* globals = static_cast<KwinGlobals*>(data);
  // Keys came with version 4.
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4 &&
      globals->fakeInput == nullptr) {
    globals->fakeInput =
        static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
  } else if (std::strcmp(interface, org_kde_kwin_keystate_interface.name) == 0 && globals->keyState == nullptr) {
    globals->keyState =
        static_cast<org_kde_kwin_keystate*>(wl_registry_bind(registry, name, &org_kde_kwin_keystate_interface, 1));
  }
}
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

void onStateChanged(void* data, org_kde_kwin_keystate*, std::uint32_t key, std::uint32_t state) {
  auto* globals = static_cast<KwinGlobals*>(data);
  if (key < globals->states.size()) globals->states[key] = state;
  globals->statesSeen = true;
}
constexpr org_kde_kwin_keystate_listener kKeyStateListener{onStateChanged};

class KwinKeyboard final : public SeatLayoutKeyboard {
 public:
  KwinKeyboard(wl_display* display, wl_registry* registry, std::unique_ptr<KwinGlobals> globals,
               atspi::BusConnection bus, std::string callbackName)
      : display_(display), registry_(registry), globals_(std::move(globals)), bus_(std::move(bus)),
        callbackName_(std::move(callbackName)) {}

  ~KwinKeyboard() override {
    restore();
    if (globals_->keyState != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(globals_->keyState));
    if (globals_->fakeInput != nullptr) org_kde_kwin_fake_input_destroy(globals_->fakeInput);
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
  }

  // The window KWin has active, while it is the one found at the first check.
  std::optional<std::int32_t> focusedProcess() override {
    const std::optional<KwinActiveWindow> window = askKwinActiveWindow(bus_, callbackName_, kFocusTimeout);
    if (!window) return std::nullopt;
    if (!window_) window_ = window->id;
    if (*window_ != window->id) return std::nullopt;
    return window->pid;
  }

  // KWin does not tell which keys the user holds.
  bool modifiersHeld() override { return false; }

  // A new fake-input client's first keys are lost in some applications until a key
  // and a round trip have gone before them: readyKeys sends them first.
  bool start() {
    org_kde_kwin_fake_input_authenticate(globals_->fakeInput, "Orvo selection helper",
                                         "types a replacement for the text you selected");
    return readyKeys(display_);
  }

 protected:
  bool send(const std::vector<KeyEvent>& events) override {
    for (const KeyEvent& event : events) {
      org_kde_kwin_fake_input_keyboard_key(globals_->fakeInput, event.code,
                                           event.pressed ? WL_KEYBOARD_KEY_STATE_PRESSED
                                                         : WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    return roundtrip(display_, kExchangeTimeout);
  }

  std::optional<LockState> lockState() override {
    if (globals_->keyState == nullptr) return std::nullopt;
    globals_->statesSeen = false;
    org_kde_kwin_keystate_fetchStates(globals_->keyState);
    if (!roundtrip(display_, kExchangeTimeout) || !globals_->statesSeen) return std::nullopt;
    const auto on = [this](org_kde_kwin_keystate_key key) {
      return globals_->states[key] != ORG_KDE_KWIN_KEYSTATE_STATE_UNLOCKED;
    };
    return LockState{on(ORG_KDE_KWIN_KEYSTATE_KEY_CAPSLOCK), on(ORG_KDE_KWIN_KEYSTATE_KEY_NUMLOCK)};
  }

 private:
  wl_display* display_;
  wl_registry* registry_;
  // Lives as long as the registry and the key states that report into it.
  std::unique_ptr<KwinGlobals> globals_;
  atspi::BusConnection bus_;
  std::string callbackName_;
  std::optional<std::string> window_;
};

}  // namespace

std::unique_ptr<Keyboard> openKwinKeyboard() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return nullptr;
  auto globals = std::make_unique<KwinGlobals>();
  wl_registry* registry = wl_display_get_registry(display);
  if (registry == nullptr) {
    wl_display_disconnect(display);
    return nullptr;
  }
  wl_registry_add_listener(registry, &kRegistryListener, globals.get());
  const bool listed = roundtrip(display, kExchangeTimeout);
  if (globals->keyState != nullptr) {
    org_kde_kwin_keystate_add_listener(globals->keyState, &kKeyStateListener, globals.get());
  }
  const std::string callbackName = "org.orvo.SelectionHelper.Focus.p" + std::to_string(getpid());
  std::optional<atspi::BusConnection> bus =
      listed && globals->fakeInput != nullptr ? atspi::BusConnection::openSession() : std::nullopt;
  if (!bus || !ownCallbackName(*bus, callbackName)) {
    if (globals->keyState != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(globals->keyState));
    if (globals->fakeInput != nullptr) org_kde_kwin_fake_input_destroy(globals->fakeInput);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return nullptr;
  }
  auto keyboard = std::make_unique<KwinKeyboard>(display, registry, std::move(globals), std::move(*bus), callbackName);
  if (!keyboard->start()) return nullptr;
  return keyboard;
}

}  // namespace selection_helper::keyboard
