#include "platform/keyboard/x11_key_display.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

namespace selection_helper::keyboard {
namespace {

int ignoreError(Display*, XErrorEvent*) { return 0; }

constexpr const char* kLoanProperty = "_ORVO_SELECTION_HELPER_KEYBOARD_LOAN";

class X11KeyDisplay final : public KeyDisplay {
 public:
  explicit X11KeyDisplay(Display* display) : display_(display) {
    XDisplayKeycodes(display_, &minCode_, &maxCode_);
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(minCode_), 1, &perCode_);
    if (map != nullptr) XFree(map);
    loanAtom_ = XInternAtom(display_, kLoanProperty, False);
  }
  ~X11KeyDisplay() override { XCloseDisplay(display_); }

  std::optional<XkbSnapshot> state() override {
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return std::nullopt;
    return XkbSnapshot{state.base_mods, state.latched_mods, state.locked_mods,
                       state.base_group, state.latched_group, state.locked_group};
  }

  unsigned numLockMask() override { return XkbKeysymToModifiers(display_, XK_Num_Lock); }

  std::vector<KeyLevels> keys(int group, unsigned mods) override {
    std::vector<KeyLevels> keys;
    XkbDescPtr xkb = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (xkb == nullptr) return keys;
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
      KeyLevels key;
      key.code = static_cast<KeyCode8>(code);
      const int groups = XkbKeyNumGroups(xkb, code);
      bool any = false;
      for (int i = 0; i < XkbKeyNumSyms(xkb, code); ++i) {
        const KeySym sym = XkbKeySymsPtr(xkb, code)[i];
        any = any || sym != NoSymbol;
        key.keypad = key.keypad || IsKeypadKey(sym) || IsPrivateKeypadKey(sym);
      }
      key.empty = groups == 0 || !any;
      if (!key.empty) {
        const int g = groupOfKey(xkb, code, group, groups);
        key.plain = symAt(xkb, code, g, mods);
        key.shifted = symAt(xkb, code, g, mods | ShiftMask);
      }
      keys.push_back(key);
    }
    XkbFreeKeyboard(xkb, 0, True);
    return keys;
  }

  KeyCode8 keycodeOf(KeySym32 keysym) override { return XKeysymToKeycode(display_, keysym); }

  void lockMods(unsigned affect, unsigned values) override {
    XkbLockModifiers(display_, XkbUseCoreKbd, affect, values);
  }
  void latchMods(unsigned affect, unsigned values) override {
    XkbLatchModifiers(display_, XkbUseCoreKbd, affect, values);
  }
  void latchGroup(int group) override { XkbLatchGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(group)); }

  std::optional<bool> stickyKeys() override {
    XkbDescPtr xkb = XkbAllocKeyboard();
    if (xkb == nullptr) return std::nullopt;
    std::optional<bool> on;
    if (XkbGetControls(display_, XkbAllControlsMask, xkb) == Success && xkb->ctrls != nullptr) {
      on = (xkb->ctrls->enabled_ctrls & XkbStickyKeysMask) != 0;
    }
    XkbFreeKeyboard(xkb, 0, True);
    return on;
  }
  void setStickyKeys(bool on) override {
    XkbChangeEnabledControls(display_, XkbUseCoreKbd, XkbStickyKeysMask, on ? XkbStickyKeysMask : 0);
  }

  void setKeySym(KeyCode8 code, KeySym32 keysym) override {
    if (perCode_ <= 0) return;
    std::vector<KeySym> syms(static_cast<std::size_t>(perCode_), NoSymbol);
    syms[0] = keysym;
    if (perCode_ > 1) syms[1] = keysym;  // the same with Shift
    XChangeKeyboardMapping(display_, code, perCode_, syms.data(), 1);
  }

  void fakeKey(KeyCode8 code, bool press) override {
    XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime);
  }

  std::vector<KeyCode8> keysDown() override {
    char bits[32] = {};
    XQueryKeymap(display_, bits);
    std::vector<KeyCode8> down;
    for (int code = 8; code < 256; ++code) {
      if ((bits[code / 8] >> (code % 8)) & 1) down.push_back(static_cast<KeyCode8>(code));
    }
    return down;
  }

  bool sync() override {
    XSync(display_, False);
    return true;
  }

  std::optional<std::string> loanRecord() override {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> record;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), loanAtom_, 0, 1024, False, XA_STRING, &type,
                           &format, &items, &after, &data) == Success &&
        data != nullptr && type == XA_STRING && format == 8) {
      record.emplace(reinterpret_cast<const char*>(data), items);
    }
    if (data != nullptr) XFree(data);
    return record;
  }
  void setLoanRecord(const std::string& record) override {
    XChangeProperty(display_, DefaultRootWindow(display_), loanAtom_, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(record.data()), static_cast<int>(record.size()));
  }
  void clearLoanRecord() override { XDeleteProperty(display_, DefaultRootWindow(display_), loanAtom_); }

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

  void holdDisplay(bool hold) override {
    if (hold) {
      XGrabServer(display_);
    } else {
      XUngrabServer(display_);
      XSync(display_, False);
    }
  }

 private:
  // The group a key types in while `group` is the keyboard's: a key with fewer groups
  // wraps, clamps or redirects as its own settings say.
  static int groupOfKey(XkbDescPtr xkb, int code, int group, int groups) {
    if (group < groups) return group;
    const unsigned info = XkbKeyGroupInfo(xkb, code);
    switch (XkbOutOfRangeGroupAction(info)) {
      case XkbRedirectIntoRange: {
        const int target = XkbOutOfRangeGroupNumber(info);
        return target < groups ? target : 0;
      }
      case XkbClampIntoRange:
        return groups - 1;
      default:
        return group % groups;
    }
  }

  // The keysym of the key's level that `mods` select in group `g`, as XKB computes it.
  static KeySym32 symAt(XkbDescPtr xkb, int code, int g, unsigned mods) {
    XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, g);
    int level = 0;
    for (int i = 0; i < type->map_count; ++i) {
      const XkbKTMapEntryRec& entry = type->map[i];
      if (entry.active && entry.mods.mask == (mods & type->mods.mask)) {
        level = entry.level;
        break;
      }
    }
    if (level >= type->num_levels) return 0;
    return static_cast<KeySym32>(XkbKeySymEntry(xkb, code, level, g));
  }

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

  Display* display_;
  int minCode_ = 8;
  int maxCode_ = 255;
  int perCode_ = 0;
  Atom loanAtom_ = None;
};

}  // namespace

std::unique_ptr<KeyDisplay> openX11KeyDisplay() {
  XSetErrorHandler(ignoreError);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  int event = 0, error = 0, major = 0, minor = 0;
  int xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor) ||
      !XkbQueryExtension(display, &major, &event, &error, &xkbMajor, &xkbMinor)) {
    XCloseDisplay(display);
    return nullptr;
  }
  return std::make_unique<X11KeyDisplay>(display);
}

}  // namespace selection_helper::keyboard
