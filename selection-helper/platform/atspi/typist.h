// Typing a replacement into an input: the checks before each batch of keystrokes, the
// read-back after each stretch, and the answer when the run's bound comes near. It sees
// the input through TypingTarget and the keys through keyboard::Keyboard, so it runs
// the same against the desktop and against scripted ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard/clipboard.h"
#include "platform/keyboard/keyboard.h"
#include "platform/platform.h"

namespace selection_helper::atspi {

// The input's text as read once: the first selection (or the caret, length 0), in
// UTF-16 units of `text`; selectionKnown false when the bounds cannot be told.
struct TargetText {
  std::u16string text;
  bool selectionKnown = true;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// What the typist needs of the input.
class TypingTarget {
 public:
  virtual ~TypingTarget() = default;
  // 0 when the input is FOCUSED and the window (frame) that holds it is ACTIVE;
  // -25212 when either is not; -25202 when it is gone or its states cannot be read.
  virtual AXCode focus() = 0;
  // The process the input belongs to.
  virtual std::optional<std::int32_t> pid() = 0;
  virtual AXCode read(TargetText& out) = 0;
  // The caret in UTF-16 units of `text` (as just read).
  virtual std::optional<std::int64_t> caret(const std::u16string& text) = 0;
  // Puts the caret at the range's end, then makes the range the selection.
  virtual AXCode select(const std::u16string& text, TextRange range) = 0;
};

// Characters per batch: the most that can go to another window when the focus moves
// while a batch is on its way (the focus is checked before each).
inline constexpr std::size_t kTypedBatch = 16;
// At most this many batches the application has not shown yet: what it still has to
// handle when the focus moves or the bound comes. Replacements short enough to be typed
// rather than pasted (kPasteAbove) go out without waiting.
inline constexpr std::size_t kUnshownBatches = 4;

// How close to the run's bound typing may go: no batch or paste starts later than
// kStopBeforeBound before it, and the read-backs end kAnswerBeforeBound before it, so
// the run keeps the time to put the keyboard back and answer by itself.
inline constexpr auto kStopBeforeBound = std::chrono::milliseconds(1200);
inline constexpr auto kAnswerBeforeBound = std::chrono::milliseconds(700);

struct TypistSetup {
  std::vector<char32_t> characters;  // the replacement, checked typable
  bool keysDropOutsideBmp = false;    // the toolkit drops keys outside the BMP: paste or nothing
  std::chrono::steady_clock::time_point boundEnd = std::chrono::steady_clock::time_point::max();
  std::function<std::unique_ptr<keyboard::Clipboard>()> openClipboard;
  std::function<void(double)> sleep;  // between reads of the input
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  // Called once, right before the first key (or the paste) goes out.
  std::function<void()> keysGoOut;
};

// The replacement's characters, or nothing when one cannot be typed as text: a
// control character (Tab would move the focus), a line break into a single-line
// input, a lone surrogate.
std::optional<std::vector<char32_t>> typableCharacters(std::u16string_view text, bool multiLine);

// 0 when every keystroke showed in the input. Cut off by the bound after keys went
// out: 0 when the input shows the whole replacement once read back, else -25200;
// before any key: -25204 (nothing was changed).
AXCode typeReplacementInto(TypingTarget& target, keyboard::Keyboard& keyboard, const TypedReplacement& request,
                           TypistSetup setup);

}  // namespace selection_helper::atspi
