// What a run changed of the user's keyboard for typing, and how it is put back: by
// the run itself, by its watchdog on a connection of its own, or by a later run when
// the borrower was killed outright.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/keyboard/key_display.h"

namespace selection_helper::keyboard {

struct KeyboardLoan {
  // The borrowing process, told apart from a later one with its pid by its start time.
  std::int32_t pid = 0;
  std::uint64_t started = 0;
  unsigned unlockedMods = 0;   // locked modifiers switched off: locked again
  unsigned unlatchedMods = 0;  // latched modifiers switched off: latched again
  int unlatchedGroup = 0;      // a latched group taken off: latched again
  std::optional<bool> stickyKeys;  // StickyKeys as the run found it
  std::set<KeyCode8> spareKeys;    // keys given a character: emptied
  std::set<KeyCode8> pressable;    // keys the run presses: released when down

  bool sameBorrower(const KeyboardLoan& other) const { return pid == other.pid && started == other.started; }
  std::string encode() const;
  // Nothing when the text is not a loan record.
  static std::optional<KeyboardLoan> decode(const std::string& text);
  bool operator==(const KeyboardLoan&) const = default;
};

// Undoes the loan on `display`, in an order that leaves nothing half done: keys
// released first (a latch taken back before a release would be used up by it), keys
// emptied, locks and latches set again, StickyKeys as it was.
void putBack(KeyDisplay& display, const KeyboardLoan& loan);

// This process, as a loan names its borrower.
KeyboardLoan loanOfThisProcess();

// Puts back a loan recorded on the display whose borrower no longer runs (killed
// before it could), and clears the record; a record that is no loan is cleared too.
// A loan of a running process is left. Returns whether a loan was put back.
bool putBackAbandonedLoan(KeyDisplay& display);

}  // namespace selection_helper::keyboard
