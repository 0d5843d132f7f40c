// Reads and writes of an accessible's text through the Text and EditableText
// interfaces, in the toolkit's own units on the bus and in UTF-16 towards the
// command logic.
#pragma once

#include <atspi/atspi.h>

#include <cstdint>
#include <string>

#include "platform/atspi/application_registry.h"

namespace selection_helper::atspi {

struct TextSnapshot {
  std::u16string text;
  // The first selection, or the caret with length 0; UTF-16 offsets into `text`.
  std::int64_t start = 0;
  std::int64_t end = 0;
  // The same bounds as the toolkit counts them.
  gint toolkitStart = 0;
  gint toolkitEnd = 0;
  // How this input counts: the toolkit's way, unless its character count shows
  // otherwise (measuredTraits).
  ToolkitTraits traits;
  // False when the toolkit's selection bounds could not be told for certain
  // (Chromium after characters outside the BMP): the text is still right, the
  // bounds above are not to be used.
  bool selectionKnown = true;
};

// `alongside`: questions about anything else to send with the first round of the
// text's; their replies come back in `alongsideReplies` (empty when the round was
// not asked).
AXCode readTextSnapshot(ApplicationRegistry& registry, Application& application,
                        const ObjectReference& object, TextSnapshot& snapshot,
                        std::vector<Message> alongside = {}, std::vector<Message>* alongsideReplies = nullptr);
// The same for an object libatspi made (the typed write holds those).
AXCode readTextSnapshot(ApplicationRegistry& registry, Application& application,
                        AtspiAccessible* object, TextSnapshot& snapshot);

// Whether the object offers EditableText and is in state EDITABLE.
AXCode isEditableText(Application& application, const ObjectReference& object, bool& editable);

// Deletes the current selection, then inserts `replacement` where it began. `justRead`:
// the input's text and selection as read a moment ago (the caller's own check of them),
// else they are read here.
AXCode replaceSelectedText(ApplicationRegistry& registry, Application& application,
                           const ObjectReference& object, const std::u16string& replacement,
                           const TextSnapshot* justRead = nullptr);

// Replaces the whole text.
AXCode setWholeText(ApplicationRegistry& registry, Application& application,
                    const ObjectReference& object, const std::u16string& text);

}  // namespace selection_helper::atspi
