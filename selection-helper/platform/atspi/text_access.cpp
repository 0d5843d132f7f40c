#include "platform/atspi/text_access.h"

#include <algorithm>
#include <optional>

#include "platform/atspi/call_failure.h"
#include "platform/atspi/chromium_selection.h"
#include "platform/atspi/text_offsets.h"
#include "text.h"

namespace selection_helper::atspi {
namespace {

struct TextInterface {
  explicit TextInterface(AtspiAccessible* object) : text(atspi_accessible_get_text_iface(object)) {}
  ~TextInterface() {
    if (text != nullptr) g_object_unref(text);
  }
  TextInterface(const TextInterface&) = delete;
  TextInterface& operator=(const TextInterface&) = delete;
  AtspiText* text;
};

struct EditableInterface {
  explicit EditableInterface(AtspiAccessible* object)
      : editable(atspi_accessible_get_editable_text_iface(object)) {}
  ~EditableInterface() {
    if (editable != nullptr) g_object_unref(editable);
  }
  EditableInterface(const EditableInterface&) = delete;
  EditableInterface& operator=(const EditableInterface&) = delete;
  AtspiEditableText* editable;
};

}  // namespace

AXCode readTextSnapshot(ApplicationRegistry& registry, Application& application,
                        AtspiAccessible* object, TextSnapshot& snapshot) {
  if (application.unresponsive) return kCannotComplete;
  const ToolkitTraits& traits = registry.traitsOf(application);
  TextInterface iface(object);
  if (iface.text == nullptr) return kAttributeUnsupported;

  CallError error;
  // GTK 4 entries answer an open-ended range with nothing, so ask for the count.
  const gint count = atspi_text_get_character_count(iface.text, error.out());
  if (error.failed()) return registry.failureCode(&application, error);
  // Qt answers single characters wrongly outside ASCII; whole ranges are right.
  const std::string utf8 = takeString(atspi_text_get_text(iface.text, 0, count, error.out()));
  if (error.failed()) return registry.failureCode(&application, error);
  const gint selections = atspi_text_get_n_selections(iface.text, error.out());
  if (error.failed()) return registry.failureCode(&application, error);

  gint start = 0;
  gint end = 0;
  if (selections > 0) {
    AtspiRange* range = atspi_text_get_selection(iface.text, 0, error.out());
    if (error.failed()) return registry.failureCode(&application, error);
    if (range != nullptr) {
      start = std::min(range->start_offset, range->end_offset);
      end = std::max(range->start_offset, range->end_offset);
      g_free(range);
    }
    if (traits.selectionSkipsSupplementaryCharacters && start != end) {
      const gint caret = atspi_text_get_caret_offset(iface.text, error.out());
      if (error.failed()) return registry.failureCode(&application, error);
      // Never a wrong range: bounds that cannot be told for certain are no answer.
      const auto bounds = chromiumSelectionBounds(textFromToolkit(utf8, traits), start, end, caret);
      if (!bounds) return kFailure;
      start = static_cast<gint>(bounds->first);
      end = static_cast<gint>(bounds->second);
    }
  } else {
    start = end = atspi_text_get_caret_offset(iface.text, error.out());
    if (error.failed()) return registry.failureCode(&application, error);
    if (start < 0) start = end = 0;
  }

  snapshot.text = textFromToolkit(utf8, traits);
  snapshot.toolkitStart = start;
  snapshot.toolkitEnd = end;
  snapshot.start = utf16OffsetOf(snapshot.text, start, traits);
  snapshot.end = utf16OffsetOf(snapshot.text, end, traits);
  return kAXSuccess;
}

AXCode isEditableText(Application& application, AtspiAccessible* object, bool& editable) {
  editable = false;
  if (application.unresponsive) return kCannotComplete;
  EditableInterface iface(object);
  if (iface.editable == nullptr) return kAXSuccess;
  AtspiStateSet* states = atspi_accessible_get_state_set(object);
  if (states == nullptr) return kFailure;
  const auto has = [states](AtspiStateType state) { return (states->states & (gint64{1} << state)) != 0; };
  const bool defunct = has(ATSPI_STATE_DEFUNCT);
  editable = !defunct && has(ATSPI_STATE_EDITABLE);
  g_object_unref(states);
  return defunct ? kInvalidElement : kAXSuccess;
}

AXCode replaceSelectedText(ApplicationRegistry& registry, Application& application,
                           AtspiAccessible* object, const std::u16string& replacement) {
  TextSnapshot snapshot;
  if (AXCode code = readTextSnapshot(registry, application, object, snapshot); code != kAXSuccess) {
    return code;
  }
  const std::optional<std::string> utf8 = utf16ToUtf8(replacement);
  if (!utf8) return kIllegalArgument;
  EditableInterface iface(object);
  if (iface.editable == nullptr) return kAttributeUnsupported;

  CallError error;
  if (snapshot.toolkitEnd > snapshot.toolkitStart) {
    const gboolean deleted = atspi_editable_text_delete_text(iface.editable, snapshot.toolkitStart,
                                                             snapshot.toolkitEnd, error.out());
    if (error.failed()) return registry.failureCode(&application, error);
    if (!deleted) return kFailure;
  }
  // Nothing to insert: Qt would treat a length of 0 or -1 as nothing anyway.
  if (replacement.empty()) return kAXSuccess;
  const auto length = static_cast<gint>(insertLengthOf(replacement, registry.traitsOf(application)));
  const gboolean inserted = atspi_editable_text_insert_text(iface.editable, snapshot.toolkitStart,
                                                            utf8->c_str(), length, error.out());
  if (error.failed()) return registry.failureCode(&application, error);
  return inserted ? kAXSuccess : kFailure;
}

AXCode setWholeText(ApplicationRegistry& registry, Application& application,
                    AtspiAccessible* object, const std::u16string& text) {
  if (application.unresponsive) return kCannotComplete;
  const std::optional<std::string> utf8 = utf16ToUtf8(text);
  if (!utf8) return kIllegalArgument;
  EditableInterface iface(object);
  if (iface.editable == nullptr) return kAttributeUnsupported;
  CallError error;
  const gboolean set = atspi_editable_text_set_text_contents(iface.editable, utf8->c_str(), error.out());
  if (error.failed()) return registry.failureCode(&application, error);
  return set ? kAXSuccess : kFailure;
}

}  // namespace selection_helper::atspi
