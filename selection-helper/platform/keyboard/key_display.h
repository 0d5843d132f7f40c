// What the X11 keyboard asks of the display and does to it, in XKB's terms. The
// keyboard's decisions (which key types a character, what to neutralise, what to put
// back) sit on this seam, so a scripted display can stand in for the X server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard/keyboard.h"

namespace selection_helper::keyboard {

using KeyCode8 = std::uint8_t;
using KeySym32 = std::uint32_t;

// The XKB state of the core keyboard: real modifier masks and group numbers (0-3).
struct XkbSnapshot {
  unsigned baseMods = 0;
  unsigned latchedMods = 0;
  unsigned lockedMods = 0;
  int baseGroup = 0;
  int latchedGroup = 0;
  int lockedGroup = 0;
};

// What one key types in a given group: with the given modifiers, and with Shift added.
struct KeyLevels {
  KeyCode8 code = 0;
  bool empty = false;   // no symbol in any group: a spare key
  bool keypad = false;  // a keypad key, whose meaning follows Num Lock
  KeySym32 plain = 0;
  KeySym32 shifted = 0;
};

class KeyDisplay {
 public:
  virtual ~KeyDisplay() = default;

  virtual std::optional<XkbSnapshot> state() = 0;
  // The real modifier Num Lock sets, 0 when the keymap has none.
  virtual unsigned numLockMask() = 0;
  // Every key as it types in `group` with `mods` held (out-of-range groups wrapped or
  // clamped as the key says).
  virtual std::vector<KeyLevels> keys(int group, unsigned mods) = 0;
  // A key that carries `keysym` in some group, 0 when none does.
  virtual KeyCode8 keycodeOf(KeySym32 keysym) = 0;

  virtual void lockMods(unsigned affect, unsigned values) = 0;
  virtual void latchMods(unsigned affect, unsigned values) = 0;
  virtual void latchGroup(int group) = 0;
  virtual std::optional<bool> stickyKeys() = 0;
  virtual void setStickyKeys(bool on) = 0;
  // Gives a key a single keysym on every level; 0 empties the key.
  virtual void setKeySym(KeyCode8 code, KeySym32 keysym) = 0;
  virtual void fakeKey(KeyCode8 code, bool press) = 0;
  virtual std::vector<KeyCode8> keysDown() = 0;
  // Waits until the display has handled everything sent; false when it is gone.
  virtual bool sync() = 0;

  // What a run borrowed, kept on the display (a root window property) so that it is
  // put back even when the run that borrowed it cannot do it any more.
  virtual std::optional<std::string> loanRecord() = 0;
  virtual void setLoanRecord(const std::string& record) = 0;
  virtual void clearLoanRecord() = 0;

  // The process whose window has the keyboard focus, when the display tells.
  virtual std::optional<std::int32_t> focusedProcess() = 0;
  // The window that has the keyboard focus (the first one up that names its process).
  virtual std::optional<KeyboardFocus> keyboardFocus() {
    const std::optional<std::int32_t> pid = focusedProcess();
    if (!pid) return std::nullopt;
    return KeyboardFocus{*pid, 0};
  }
  // Holds the display for this connection alone (no other client's request is handled
  // meanwhile), or lets it go again and waits until everything sent is handled.
  virtual void holdDisplay(bool hold) { (void)hold; }
};

}  // namespace selection_helper::keyboard
