#include "platform/keyboard/seat_layout_keyboard.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/posix_process_io.h"

namespace selection_helper::keyboard {
namespace {

// Between a modifier and the keys it changes: with less, an input method between the
// compositor and the application saw some keys without their Shift.
constexpr double kModifierPause = 0.005;
constexpr std::uint32_t kBackSpaceCode = 14;
// Left Shift has this code in every layout: usable before the keymap is known.
constexpr std::uint32_t kLeftShiftCode = 42;
constexpr std::uint32_t kLeftControlCode = 29;
// Characters per stretch, each read back before the next: the compositor tells neither
// the active layout group nor a lock's change, so a wrong guess shows after this many.
constexpr std::size_t kStretch = 32;
constexpr std::chrono::milliseconds kKeymapTimeout{2000};

}  // namespace

bool SeatLayoutKeyboard::readyKeys(wl_display* display) {
  if (!send({{kLeftShiftCode, true}, {kLeftShiftCode, false}})) return false;
  const std::optional<std::string> keymap = seatKeymap(display, kKeymapTimeout);
  return keymap && useKeymap(*keymap) && lockState().has_value();
}

bool SeatLayoutKeyboard::useKeymap(const std::string& keymapText) {
  std::optional<LayoutKeys> keys = LayoutKeys::fromText(keymapText);
  if (!keys || keys->shiftCode() == 0) return false;
  keys_ = std::move(keys);
  return true;
}

std::size_t SeatLayoutKeyboard::prepare(const std::vector<char32_t>& codePoints, std::size_t from) {
  strokes_.clear();
  preparedFrom_ = from;
  if (!keys_) return 0;
  const std::optional<LockState> locks = lockState();
  if (!locks) return 0;
  // Every character is looked at first: one off the layout ends the typing before its
  // first key, not midway with the replacement in part in the input.
  const std::size_t end = from == 0 ? codePoints.size() : std::min(codePoints.size(), from + kStretch);
  for (std::size_t i = from; i < end; ++i) {
    const std::optional<KeyStroke> stroke = keys_->strokeFor(codePoints[i], *locks);
    if (!stroke) break;
    strokes_.push_back(*stroke);
  }
  if (from == 0 && strokes_.size() != codePoints.size()) strokes_.clear();
  if (strokes_.size() > kStretch) strokes_.resize(kStretch);
  return strokes_.size();
}

bool SeatLayoutKeyboard::type(const std::vector<char32_t>&, std::size_t from, std::size_t count) {
  if (from < preparedFrom_ || from + count > preparedFrom_ + strokes_.size()) return false;
  std::vector<KeyEvent> events;
  for (std::size_t i = from; i < from + count; ++i) {
    const KeyStroke& stroke = strokes_[i - preparedFrom_];
    if (stroke.shift != shiftDown_ || stroke.levelThree != levelThreeDown_) {
      if (!send(events)) return false;
      events.clear();
      if (!setModifiers(stroke.shift, stroke.levelThree)) return false;
    }
    events.push_back({stroke.code, true});
    events.push_back({stroke.code, false});
  }
  return send(events) && setModifiers(false, false);
}

bool SeatLayoutKeyboard::hasKeysFor(const std::vector<char32_t>& codePoints) {
  return keys_ && std::all_of(codePoints.begin(), codePoints.end(),
                              [this](char32_t c) { return keys_->strokeFor(c, LockState{}).has_value(); });
}

bool SeatLayoutKeyboard::pressPaste() {
  const std::optional<KeyStroke> v = keys_ ? keys_->strokeFor(U'v', LockState{}) : std::nullopt;
  if (!v || !setModifiers(false, false)) return false;
  // Shortcuts are matched on the key's unshifted symbol: Caps Lock does not matter.
  sleepAtLeast(kModifierPause);
  const bool pressed = send({{kLeftControlCode, true}});
  sleepAtLeast(kModifierPause);
  const bool sent = pressed && send({{v->code, true}, {v->code, false}});
  sleepAtLeast(kModifierPause);
  // Released whatever happened: a press whose answer was lost may still have gone.
  const bool released = send({{kLeftControlCode, false}});
  return pressed && sent && released;
}

bool SeatLayoutKeyboard::eraseSelection() { return send({{kBackSpaceCode, true}, {kBackSpaceCode, false}}); }

bool SeatLayoutKeyboard::setModifier(std::uint32_t code, bool& down, bool wanted) {
  if (down == wanted) return true;
  if (code == 0) return !wanted;
  sleepAtLeast(kModifierPause);
  const bool sent = send({{code, wanted}});
  // Counted as down until the compositor took its release.
  if (sent || wanted) down = wanted && sent;
  sleepAtLeast(kModifierPause);
  return sent;
}

bool SeatLayoutKeyboard::setModifiers(bool shift, bool levelThree) {
  if (!keys_) return !shift && !levelThree;
  const bool a = setModifier(keys_->shiftCode(), shiftDown_, shift);
  const bool b = setModifier(keys_->levelThreeCode(), levelThreeDown_, levelThree);
  return a && b;
}

}  // namespace selection_helper::keyboard
