#include "platform/keyboard/borrowing_keyboard.h"

#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <mutex>

#include "platform/keyboard/virtual_keymap.h"

namespace selection_helper::keyboard {
namespace {

constexpr KeySym32 kShiftL = 0xffe1;
constexpr KeySym32 kControlL = 0xffe3;
constexpr KeySym32 kBackSpace = 0xff08;
constexpr KeySym32 kLowerV = 0x76;
constexpr unsigned kShiftMask = 1;

// Every change to the display goes through this gate, so the process's last step can
// stop the run's thread between two keystrokes.
std::timed_mutex gate;
std::atomic<bool> stopped{false};

class GateTurn {
 public:
  GateTurn() : lock_(gate) {}
  bool open() const { return !stopped.load(); }

 private:
  std::unique_lock<std::timed_mutex> lock_;
};

}  // namespace

// The character a key's keysym types (a line break for Return), 0 for none: keymaps
// name a character by its legacy keysym (Cyrillic_ie) or its Unicode one alike.
char32_t characterOf(KeySym32 keysym) {
  const char32_t c = xkb_keysym_to_utf32(keysym);
  return c == U'\r' ? U'\n' : (c < 0x20 || c == 0x7F) ? 0 : c;
}

bool stopKeystrokes(std::chrono::milliseconds wait) {
  const bool finished = gate.try_lock_for(wait);
  stopped = true;
  if (finished) gate.unlock();
  return finished;
}

BorrowingKeyboard::BorrowingKeyboard(std::unique_ptr<KeyDisplay> display, KeyboardLoan borrower,
                                     std::function<void()> beforeLoan)
    : display_(std::move(display)), borrower_(std::move(borrower)), beforeLoan_(std::move(beforeLoan)),
      loan_(borrower_) {
  GateTurn turn;
  if (!turn.open()) return;
  // A run killed while it typed left its loan behind: it is put back first.
  putBackAbandonedLoan(*display_);
  numLock_ = display_->numLockMask();
}

BorrowingKeyboard::~BorrowingKeyboard() { restore(); }

// Writes the loan down before the first change: the keys this run presses, StickyKeys
// as it is. Refused while another running process has a loan on the display.
bool BorrowingKeyboard::borrow() {
  if (borrowed_) return true;
  if (const std::optional<std::string> record = display_->loanRecord()) {
    const std::optional<KeyboardLoan> other = KeyboardLoan::decode(*record);
    if (other && !other->sameBorrower(borrower_)) return false;
  }
  if (beforeLoan_ && !watched_) beforeLoan_();
  watched_ = true;
  loan_ = borrower_;
  loan_.stickyKeys = display_->stickyKeys();
  for (KeySym32 sym : {kShiftL, kControlL, kBackSpace, kLowerV}) {
    if (const KeyCode8 code = display_->keycodeOf(sym)) loan_.pressable.insert(code);
  }
  writeLoan();
  borrowed_ = true;
  return true;
}

bool BorrowingKeyboard::modifiersHeld() {
  GateTurn turn;
  if (!turn.open()) return true;
  std::optional<XkbSnapshot> state = display_->state();
  if (!state) return true;
  // Held down by the user: releasing them would be a keystroke of its own.
  if ((state->baseMods & ~numLock_) != 0 || state->baseGroup != 0) return true;
  const unsigned unlock = state->lockedMods & ~numLock_;
  const unsigned unlatch = state->latchedMods & ~numLock_;
  const int groupLatch = state->latchedGroup;
  if (unlock != 0 || unlatch != 0 || groupLatch != 0) {
    if (!borrow()) return true;
    loan_.unlockedMods |= unlock;
    loan_.unlatchedMods |= unlatch;
    if (loan_.unlatchedGroup == 0) loan_.unlatchedGroup = groupLatch;
    writeLoan();
    if (unlock != 0) display_->lockMods(unlock, 0);
    if (unlatch != 0) display_->latchMods(unlatch, 0);
    if (groupLatch != 0) display_->latchGroup(0);
    if (!display_->sync()) return true;
    state = display_->state();
    if (!state || ((state->lockedMods | state->latchedMods) & ~numLock_) != 0 || state->latchedGroup != 0) {
      return true;
    }
  }
  // The keys were chosen for the group active then.
  return group_ && *group_ != state->lockedGroup;
}

bool BorrowingKeyboard::chooseKeys() {
  const std::optional<XkbSnapshot> state = display_->state();
  if (!state) return false;
  group_ = state->lockedGroup;
  // Keys as they type once latches and locks are off; Num Lock stays, so it counts.
  const unsigned kept = state->lockedMods & numLock_;
  spare_.clear();
  own_.clear();
  for (const KeyLevels& key : display_->keys(*group_, kept)) {
    if (key.empty) {
      spare_.push_back(key.code);
    } else if (!key.keypad) {
      if (const char32_t c = characterOf(key.plain)) own_.try_emplace(c, Stroke{key.code, false});
      if (const char32_t c = characterOf(key.shifted)) own_.try_emplace(c, Stroke{key.code, true});
    }
  }
  return true;
}

std::size_t BorrowingKeyboard::prepare(const std::vector<char32_t>& codePoints, std::size_t from) {
  GateTurn turn;
  if (!turn.open() || !borrow()) return 0;
  if (!group_ && !chooseKeys()) return 0;
  std::set<KeyCode8> inBatch;
  std::map<KeyCode8, char32_t> changes;
  std::size_t count = 0;
  for (std::size_t i = from; i < codePoints.size(); ++i, ++count) {
    const char32_t c = codePoints[i];
    if (auto own = own_.find(c); own != own_.end()) {
      inBatch.insert(own->second.code);
      continue;
    }
    if (auto mapped = assigned_.find(c); mapped != assigned_.end()) {
      inBatch.insert(mapped->second);
      continue;
    }
    if (keysymOf(c) == 0) break;
    const std::optional<KeyCode8> code = freeSpare(inBatch);
    if (!code) break;
    if (auto old = codeHolds_.find(*code); old != codeHolds_.end()) assigned_.erase(old->second);
    assigned_[c] = *code;
    codeHolds_[*code] = c;
    inBatch.insert(*code);
    changes[*code] = c;
  }
  // Written down before the keys change, with every key this stretch presses.
  const std::size_t before = loan_.spareKeys.size() + loan_.pressable.size();
  for (const auto& [code, c] : changes) loan_.spareKeys.insert(code);
  loan_.pressable.insert(inBatch.begin(), inBatch.end());
  if (loan_.spareKeys.size() + loan_.pressable.size() != before) writeLoan();
  for (const auto& [code, c] : changes) display_->setKeySym(code, keysymOf(c));
  if (!display_->sync()) return 0;
  return count;
}

std::optional<BorrowingKeyboard::Stroke> BorrowingKeyboard::strokeOf(char32_t c) const {
  if (auto own = own_.find(c); own != own_.end()) return own->second;
  if (auto mapped = assigned_.find(c); mapped != assigned_.end()) return Stroke{mapped->second, false};
  return std::nullopt;
}

bool BorrowingKeyboard::type(const std::vector<char32_t>& codePoints, std::size_t from, std::size_t count) {
  GateTurn turn;
  if (!turn.open()) return false;
  const KeyCode8 shift = display_->keycodeOf(kShiftL);
  const FocusHold hold(*this);
  if (!hold.kept()) return false;
  for (std::size_t i = from; i < from + count && i < codePoints.size(); ++i) {
    const std::optional<Stroke> stroke = strokeOf(codePoints[i]);
    if (!stroke || (stroke->shift && shift == 0)) return false;
    if (stroke->shift) display_->fakeKey(shift, true);
    display_->fakeKey(stroke->code, true);
    display_->fakeKey(stroke->code, false);
    if (stroke->shift) display_->fakeKey(shift, false);
  }
  return display_->sync();
}

// Presses the keys in order and releases them in reverse.
bool BorrowingKeyboard::press(const std::vector<KeyCode8>& chord) {
  GateTurn turn;
  if (!turn.open() || !borrow()) return false;
  for (KeyCode8 code : chord) {
    if (code == 0) return false;
  }
  const FocusHold hold(*this);
  if (!hold.kept()) return false;
  for (KeyCode8 code : chord) display_->fakeKey(code, true);
  for (auto code = chord.rbegin(); code != chord.rend(); ++code) display_->fakeKey(*code, false);
  return display_->sync();
}

bool BorrowingKeyboard::eraseSelection() { return press({display_->keycodeOf(kBackSpace)}); }

bool BorrowingKeyboard::pressPaste() {
  return press({display_->keycodeOf(kControlL), display_->keycodeOf(kLowerV)});
}

void BorrowingKeyboard::restore() {
  GateTurn turn;
  if (!turn.open() || !borrowed_) return;
  putBack(*display_, loan_);
  display_->clearLoanRecord();
  display_->sync();
  borrowed_ = false;
  loan_ = borrower_;
  group_.reset();
  assigned_.clear();
  codeHolds_.clear();
}

BorrowingKeyboard::FocusHold::FocusHold(BorrowingKeyboard& keyboard) : owner_(keyboard) {
  if (owner_.keepTo_ == 0) return;
  owner_.display_->holdDisplay(true);
  held_ = true;
  const std::optional<KeyboardFocus> focus = owner_.display_->keyboardFocus();
  kept_ = focus && focus->window == owner_.keepTo_;
}

BorrowingKeyboard::FocusHold::~FocusHold() {
  if (held_) owner_.display_->holdDisplay(false);
}

std::optional<KeyCode8> BorrowingKeyboard::freeSpare(const std::set<KeyCode8>& inBatch) const {
  // First a key never given a character, else the first (by key code) the batch does
  // not use.
  for (KeyCode8 code : spare_) {
    if (!codeHolds_.contains(code)) return code;
  }
  for (KeyCode8 code : spare_) {
    if (!inBatch.contains(code)) return code;
  }
  return std::nullopt;
}

}  // namespace selection_helper::keyboard
