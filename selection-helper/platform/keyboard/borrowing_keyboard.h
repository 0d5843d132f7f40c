// Keystrokes on an XKB keyboard that is shared with the user. Characters the active
// group of the keymap holds are typed with their own keys (and Shift); every other
// character gets a key of its own among the codes the map leaves empty, with the
// character's keysym on it.
//
// Whatever the user left latched or locked (Caps Lock, Control or Alt locked by
// StickyKeys, a Level 3 lock, a latched group) is switched off while typing and put
// back after; a modifier or group key the user holds down cannot be, and stops the
// typing before its first key. Num Lock stays as it is: no keypad key is ever used.
// Everything borrowed is written down on the display before it is changed (see
// keyboard_loan.h).
//
// An application looks a key code up in its copy of the map when it handles the
// event, and refreshes that copy when it handles the mapping notice, which the
// server queues before any later key event. So a key is never given a new
// character while an event for its old one may still be waiting: a batch uses
// distinct keys, and keys are reassigned only after the caller has read back that
// the application took the previous batch.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "platform/keyboard/key_display.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/keyboard_loan.h"

namespace selection_helper::keyboard {

class BorrowingKeyboard final : public Keyboard {
 public:
  // `borrower` names this process in the loan record; `beforeLoan` runs once, before
  // the loan is first written down (it starts what watches the loan), and is kept as
  // long as the keyboard (what it holds may be what is watched).
  BorrowingKeyboard(std::unique_ptr<KeyDisplay> display, KeyboardLoan borrower,
                    std::function<void()> beforeLoan = {});
  ~BorrowingKeyboard() override;

  std::optional<std::int32_t> focusedProcess() override { return display_->focusedProcess(); }
  std::optional<KeyboardFocus> keyboardFocus() override { return display_->keyboardFocus(); }
  void keepToWindow(std::uint64_t window) override { keepTo_ = window; }
  // Neutralises what the user left latched or locked (once, and again if the user
  // latches or locks something meanwhile); true when that cannot be done: a modifier
  // or group key held down, the group switched since the keys were chosen, another
  // run's loan on the display.
  bool modifiersHeld() override;
  std::size_t prepare(const std::vector<char32_t>& codePoints, std::size_t from) override;
  bool type(const std::vector<char32_t>& codePoints, std::size_t from, std::size_t count) override;
  bool eraseSelection() override;
  bool canPaste() override { return true; }
  bool pressPaste() override;
  // Safe to call more than once; a no-op once the keystrokes were stopped.
  void restore() override;

 private:
  struct Stroke {
    KeyCode8 code = 0;
    bool shift = false;
  };

  bool borrow();
  void writeLoan() { display_->setLoanRecord(loan_.encode()); }
  bool chooseKeys();
  std::optional<KeyCode8> freeSpare(const std::set<KeyCode8>& inBatch) const;
  std::optional<Stroke> strokeOf(char32_t c) const;
  bool press(const std::vector<KeyCode8>& chord);

  // The display held while the focus is looked at and the keys go out, so no other
  // client can move the focus in between; let go (and the keys sent) at the end.
  class FocusHold {
   public:
    explicit FocusHold(BorrowingKeyboard& keyboard);
    ~FocusHold();
    FocusHold(const FocusHold&) = delete;
    FocusHold& operator=(const FocusHold&) = delete;
    bool kept() const { return kept_; }

   private:
    BorrowingKeyboard& owner_;
    bool held_ = false;
    bool kept_ = true;
  };

  std::unique_ptr<KeyDisplay> display_;
  const KeyboardLoan borrower_;
  std::function<void()> beforeLoan_;
  bool watched_ = false;
  KeyboardLoan loan_;
  bool borrowed_ = false;
  unsigned numLock_ = 0;
  std::optional<int> group_;  // the group the keys were chosen in
  std::vector<KeyCode8> spare_;
  // By character: keymaps name one by its legacy or its Unicode keysym alike.
  std::map<char32_t, Stroke> own_;
  std::map<char32_t, KeyCode8> assigned_;
  std::map<KeyCode8, char32_t> codeHolds_;
  std::uint64_t keepTo_ = 0;  // keys only while this window has the focus
};

// Stops every later keystroke, keymap change and restore of this process's keyboards,
// waiting at most `wait` for one under way to finish: the process is about to end and
// what the run borrowed is put back on another connection. False when the one under
// way did not finish in time (the keystrokes are stopped all the same).
bool stopKeystrokes(std::chrono::milliseconds wait);

}  // namespace selection_helper::keyboard
