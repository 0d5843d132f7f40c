// Keystrokes through the XTest extension. Characters the keyboard map holds are
// typed with their own keys (and Shift); every other character gets a key of its
// own among the codes the map leaves empty, with the character's keysym on it.
//
// An application looks a key code up in its copy of the map when it handles the
// event, and refreshes that copy when it handles the mapping notice, which the
// server queues before any later key event. So a key is never given a new
// character while an event for its old one may still be waiting: a batch uses
// distinct keys, and keys are reassigned only after the caller has read back that
// the application took the previous batch.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <map>
#include <set>

#include "platform/keyboard/keyboard_backends.h"

namespace selection_helper::keyboard {
namespace {

int ignoreError(Display*, XErrorEvent*) { return 0; }

KeySym keysymFor(char32_t c) {
  if (c == U'\n') return XK_Return;
  if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
  return static_cast<KeySym>(0x01000000 | c);
}

struct Stroke {
  KeyCode code = 0;
  bool shift = false;
};

class X11Keyboard final : public Keyboard {
 public:
  explicit X11Keyboard(Display* display) : display_(display) {
    XDisplayKeycodes(display_, &minCode_, &maxCode_);
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(minCode_),
                                      maxCode_ - minCode_ + 1, &perCode_);
    if (map != nullptr) {
      for (int code = minCode_; code <= maxCode_; ++code) {
        const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - minCode_) * perCode_;
        bool empty = true;
        for (int level = 0; level < perCode_; ++level) empty = empty && syms[level] == NoSymbol;
        if (empty) {
          spare_.push_back(static_cast<KeyCode>(code));
          continue;
        }
        // The first two levels of the first group: plain and with Shift.
        for (int level = 0; level < std::min(perCode_, 2); ++level) {
          if (syms[level] != NoSymbol) own_.try_emplace(syms[level], Stroke{static_cast<KeyCode>(code), level == 1});
        }
      }
      XFree(map);
    }
    shift_ = XKeysymToKeycode(display_, XK_Shift_L);
    backSpace_ = XKeysymToKeycode(display_, XK_BackSpace);
  }

  ~X11Keyboard() override {
    restore();
    XCloseDisplay(display_);
  }

  std::optional<std::int32_t> focusedProcess() override {
    const std::optional<KeyboardFocus> focus = keyboardFocus();
    if (!focus) return std::nullopt;
    return focus->pid;
  }

  // The top-level window (the first one up that names its process) holding the focus.
  std::optional<KeyboardFocus> keyboardFocus() override {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    const Window root = DefaultRootWindow(display_);
    if (focus == None) return std::nullopt;
    if (focus == PointerRoot) {
      Window rootReturn = None, child = None;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned mask = 0;
      if (!XQueryPointer(display_, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask) || child == None) {
        return std::nullopt;
      }
      focus = child;
    }
    const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", True);
    if (pidAtom == None) return std::nullopt;
    // The focus may sit on an inner window of the application's top-level one.
    for (int depth = 0; focus != None && focus != root && depth < 64; ++depth) {
      if (std::optional<std::int32_t> pid = windowPid(focus, pidAtom)) return KeyboardFocus{*pid, focus};
      Window rootReturn = None, parent = None;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display_, focus, &rootReturn, &parent, &children, &count)) return std::nullopt;
      if (children != nullptr) XFree(children);
      focus = parent;
    }
    return std::nullopt;
  }

  bool modifiersHeld() override {
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return true;
    if (!capsUnlocked_ && (state.locked_mods & LockMask) != 0) {
      // Caps Lock would turn the case of letters typed with their own keys; it is
      // switched back on once typing is over.
      XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
      XSync(display_, False);
      capsUnlocked_ = true;
    }
    const unsigned held = state.base_mods | state.latched_mods;
    return (held & (ShiftMask | ControlMask | Mod1Mask | Mod3Mask | Mod4Mask | Mod5Mask)) != 0;
  }

  std::size_t prepare(const std::vector<char32_t>& codePoints, std::size_t from) override {
    std::set<KeyCode> inBatch;
    std::map<KeyCode, KeySym> changes;
    std::size_t count = 0;
    for (std::size_t i = from; i < codePoints.size(); ++i, ++count) {
      const KeySym sym = keysymFor(codePoints[i]);
      if (own_.contains(sym)) continue;
      if (auto mapped = assigned_.find(sym); mapped != assigned_.end()) {
        inBatch.insert(mapped->second);
        continue;
      }
      const std::optional<KeyCode> code = freeSpare(inBatch);
      if (!code) break;
      if (auto old = codeHolds_.find(*code); old != codeHolds_.end()) assigned_.erase(old->second);
      assigned_[sym] = *code;
      codeHolds_[*code] = sym;
      inBatch.insert(*code);
      changes[*code] = sym;
    }
    for (const auto& [code, sym] : changes) {
      std::vector<KeySym> syms(static_cast<std::size_t>(perCode_), NoSymbol);
      syms[0] = sym;
      if (perCode_ > 1) syms[1] = sym;  // the same with Shift
      XChangeKeyboardMapping(display_, code, perCode_, syms.data(), 1);
    }
    if (!changes.empty()) XSync(display_, False);
    return count;
  }

  void keepToWindow(std::uint64_t window) override { keepTo_ = static_cast<Window>(window); }

  bool type(const std::vector<char32_t>& codePoints, std::size_t from, std::size_t count) override {
    const FocusHold hold(*this);
    if (!hold.kept) return false;
    for (std::size_t i = from; i < from + count && i < codePoints.size(); ++i) {
      const KeySym sym = keysymFor(codePoints[i]);
      Stroke stroke;
      if (auto own = own_.find(sym); own != own_.end()) {
        stroke = own->second;
      } else if (auto mapped = assigned_.find(sym); mapped != assigned_.end()) {
        stroke.code = mapped->second;
      } else {
        return false;
      }
      if (stroke.shift && shift_ == 0) return false;
      if (stroke.shift) XTestFakeKeyEvent(display_, shift_, True, CurrentTime);
      XTestFakeKeyEvent(display_, stroke.code, True, CurrentTime);
      XTestFakeKeyEvent(display_, stroke.code, False, CurrentTime);
      if (stroke.shift) XTestFakeKeyEvent(display_, shift_, False, CurrentTime);
    }
    XSync(display_, False);
    return true;
  }

  bool eraseSelection() override {
    if (backSpace_ == 0) return false;
    const FocusHold hold(*this);
    if (!hold.kept) return false;
    XTestFakeKeyEvent(display_, backSpace_, True, CurrentTime);
    XTestFakeKeyEvent(display_, backSpace_, False, CurrentTime);
    XSync(display_, False);
    return true;
  }

  bool canPaste() override { return true; }

  bool pressPaste() override {
    const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(display_, XK_v);
    if (control == 0 || v == 0) return false;
    const FocusHold hold(*this);
    if (!hold.kept) return false;
    XTestFakeKeyEvent(display_, control, True, CurrentTime);
    XTestFakeKeyEvent(display_, v, True, CurrentTime);
    XTestFakeKeyEvent(display_, v, False, CurrentTime);
    XTestFakeKeyEvent(display_, control, False, CurrentTime);
    XSync(display_, False);
    return true;
  }

  void restore() override {
    if (!codeHolds_.empty()) {
      std::vector<KeySym> none(static_cast<std::size_t>(perCode_), NoSymbol);
      for (const auto& [code, sym] : codeHolds_) XChangeKeyboardMapping(display_, code, perCode_, none.data(), 1);
      codeHolds_.clear();
      assigned_.clear();
    }
    if (capsUnlocked_) {
      XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
      capsUnlocked_ = false;
    }
    XSync(display_, False);
  }

 private:
  // The server held while the focus is looked at and the keys go out, so no other
  // client can move the focus in between; released (and the keys sent) at the end.
  struct FocusHold {
    explicit FocusHold(X11Keyboard& keyboard) : owner(keyboard) {
      if (owner.keepTo_ == None) return;
      XGrabServer(owner.display_);
      grabbed = true;
      const std::optional<KeyboardFocus> focus = owner.keyboardFocus();
      kept = focus && focus->window == owner.keepTo_;
    }
    ~FocusHold() {
      if (!grabbed) return;
      XUngrabServer(owner.display_);
      XSync(owner.display_, False);
    }
    FocusHold(const FocusHold&) = delete;
    FocusHold& operator=(const FocusHold&) = delete;
    X11Keyboard& owner;
    bool grabbed = false;
    bool kept = true;
  };

  std::optional<std::int32_t> windowPid(Window window, Atom pidAtom) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::int32_t> pid;
    if (XGetWindowProperty(display_, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success &&
        data != nullptr && format == 32 && items == 1) {
      pid = static_cast<std::int32_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return pid;
  }

  // A spare key not used by the batch being made ready: first one never given a
  // character, else the first (by key code) the batch does not use.
  std::optional<KeyCode> freeSpare(const std::set<KeyCode>& inBatch) {
    for (KeyCode code : spare_) {
      if (!codeHolds_.contains(code)) return code;
    }
    for (KeyCode code : spare_) {
      if (!inBatch.contains(code)) return code;
    }
    return std::nullopt;
  }

  Display* display_;
  int minCode_ = 8;
  int maxCode_ = 255;
  int perCode_ = 0;
  std::vector<KeyCode> spare_;
  std::map<KeySym, Stroke> own_;
  std::map<KeySym, KeyCode> assigned_;
  std::map<KeyCode, KeySym> codeHolds_;
  KeyCode shift_ = 0;
  KeyCode backSpace_ = 0;
  Window keepTo_ = None;  // keys only while this window has the focus
  bool capsUnlocked_ = false;
};

}  // namespace

std::unique_ptr<Keyboard> openX11Keyboard() {
  XSetErrorHandler(ignoreError);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    XCloseDisplay(display);
    return nullptr;
  }
  return std::make_unique<X11Keyboard>(display);
}

}  // namespace selection_helper::keyboard
