// Replacing an input's selection by deleting it and inserting the new text: two
// edits, so the second can fail after the first took the user's text away. The
// sequence here then puts the text back where it was, and the selection with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace selection_helper::atspi {

// An input's text and selection, in UTF-16 offsets.
struct TextState {
  std::u16string text;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// The edits the sequence makes on one input; offsets in UTF-16 units.
class SelectionEditor {
 public:
  virtual ~SelectionEditor() = default;
  virtual AXCode deleteText(std::int64_t start, std::int64_t end) = 0;
  virtual AXCode insertText(std::int64_t at, const std::u16string& text) = 0;
  // The current text and selection; nothing when they cannot be read.
  virtual std::optional<TextState> read() = 0;
  // Asks for a selection without awaiting an answer (some toolkits never give one).
  virtual void select(std::int64_t start, std::int64_t end) = 0;
};

// Replaces `before`'s selection by `replacement`. When an edit fails, the input is
// read again (the application handles calls in order, so a late edit shows by
// then): a replacement that landed after all is a success; a deleted selection
// is inserted again, confirmed, and selected again, and the edit's failure is
// answered; a text that changed in any other way is left alone.
AXCode replaceSelectionKeepingText(SelectionEditor& input, const TextState& before,
                                   const std::u16string& replacement);

}  // namespace selection_helper::atspi
