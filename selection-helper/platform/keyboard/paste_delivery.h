// Whether a replacement goes into the input as keystrokes or as one paste, and the
// paste itself: the user's clipboard is copied first, holds the replacement only
// while the application takes it, and is given back whatever happens.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/keyboard/clipboard.h"
#include "platform/keyboard/keyboard.h"
#include "platform/platform.h"

namespace selection_helper::keyboard {

// Beyond this many characters a paste is quicker than typing: a paste costs about
// what typing this many characters costs in a browser (bench/selection-helper).
inline constexpr std::size_t kPasteAbove = 60;

enum class Delivery {
  typing,     // keystrokes
  paste,      // a paste, or keystrokes when the clipboard cannot be used
  pasteOnly,  // the keys would not arrive (`keysDropOutsideBmp`): a paste or nothing
};

// `keysMissing`: the keyboard has no key for some of the characters; typing them would
// fail before the first key.
Delivery chooseDelivery(const std::vector<char32_t>& characters, bool keysDropOutsideBmp, bool keysMissing = false);

// What the paste needs from the input's side, which the keyboard cannot see.
struct PasteChecks {
  // 0 when the input's window has the keyboard focus and no modifier is held.
  std::function<AXCode()> focus;
  // Until the input holds the replacement; `pause` waits between reads (and
  // answers the clipboard meanwhile). 0 when it does.
  std::function<AXCode(const std::function<void(double)>& pause)> shown;
};

// How long the application may take to ask for the text after Ctrl+V before the
// input is read: while it waits for the clipboard it may answer nothing else.
inline constexpr double kPasteTakeSeconds = 1.0;

// Pastes `utf8` with Ctrl+V. Nothing (no change anywhere) when the keyboard cannot
// paste or the clipboard cannot be saved or taken: the caller may type instead. Otherwise the outcome's code, the
// clipboard given back in every case.
std::optional<AXCode> pasteReplacement(Clipboard& clipboard, Keyboard& keyboard, std::string_view utf8,
                                       const PasteChecks& checks);

}  // namespace selection_helper::keyboard
