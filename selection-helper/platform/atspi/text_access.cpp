#include "platform/atspi/text_access.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <optional>

#include "platform/atspi/call_failure.h"
#include "platform/atspi/selected_text_write.h"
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
      // Never a wrong range: bounds that cannot be told for certain are no answer,
      // though the text itself still is one.
      const auto bounds = chromiumSelectionBounds(textFromToolkit(utf8, traits), start, end, caret);
      if (bounds) {
        start = static_cast<gint>(bounds->first);
        end = static_cast<gint>(bounds->second);
      } else {
        snapshot.selectionKnown = false;
        start = end = 0;
      }
    }
  } else {
    start = end = atspi_text_get_caret_offset(iface.text, error.out());
    if (error.failed()) return registry.failureCode(&application, error);
    if (start < 0) start = end = 0;
  }

  snapshot.text = textFromToolkit(utf8, traits);
  snapshot.traits = measuredTraits(snapshot.text, count, traits);
  // A toolkit that counts UTF-16 units may put a bound inside a surrogate pair; the
  // selection then takes the whole character, on the bus as in the reply.
  const Utf16Range whole =
      wholeCharacterRange(snapshot.text, utf16OffsetOf(snapshot.text, start, snapshot.traits),
                          utf16OffsetOf(snapshot.text, end, snapshot.traits));
  snapshot.start = whole.start;
  snapshot.end = whole.end;
  snapshot.toolkitStart =
      static_cast<gint>(toolkitOffsetOf(snapshot.text, whole.start, snapshot.traits).value_or(start));
  snapshot.toolkitEnd =
      static_cast<gint>(toolkitOffsetOf(snapshot.text, whole.end, snapshot.traits).value_or(end));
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

namespace {

// The edits of one input through EditableText, in the toolkit's units, counted
// on the text read before the write: the text before the selection's start, the
// only part these offsets cross, stays what it was.
class AtspiSelectionEditor final : public SelectionEditor {
 public:
  AtspiSelectionEditor(ApplicationRegistry& registry, Application& application, AtspiAccessible* object,
                       AtspiEditableText* editable, std::u16string before, const ToolkitTraits& traits)
      : registry_(registry), application_(application), object_(object), editable_(editable),
        before_(std::move(before)), traits_(traits) {}

  AXCode deleteText(std::int64_t start, std::int64_t end) override {
    const std::optional<std::int64_t> from = toolkitOffsetOf(before_, start, traits_);
    const std::optional<std::int64_t> to = toolkitOffsetOf(before_, end, traits_);
    if (!from || !to) return kIllegalArgument;
    CallError error;
    const gboolean deleted = atspi_editable_text_delete_text(editable_, static_cast<gint>(*from),
                                                             static_cast<gint>(*to), error.out());
    if (error.failed()) return registry_.failureCode(&application_, error);
    return deleted ? kAXSuccess : kFailure;
  }

  AXCode insertText(std::int64_t at, const std::u16string& text) override {
    const std::optional<std::int64_t> offset = toolkitOffsetOf(before_, at, traits_);
    const std::optional<std::string> utf8 = utf16ToUtf8(text);
    if (!offset || !utf8) return kIllegalArgument;
    // Nothing to insert: Qt would treat a length of 0 or -1 as nothing anyway.
    if (text.empty()) return kAXSuccess;
    const auto length = static_cast<gint>(insertLengthOf(text, traits_));
    CallError error;
    const gboolean inserted = atspi_editable_text_insert_text(editable_, static_cast<gint>(*offset),
                                                              utf8->c_str(), length, error.out());
    if (error.failed()) return registry_.failureCode(&application_, error);
    return inserted ? kAXSuccess : kFailure;
  }

  std::optional<TextState> read() override {
    // Asked even of an application that just timed out: the user's text is at stake,
    // and the read has its own timeout.
    application_.unresponsive = false;
    TextSnapshot snapshot;
    if (readTextSnapshot(registry_, application_, object_, snapshot) != kAXSuccess) return std::nullopt;
    if (!snapshot.selectionKnown) return std::nullopt;
    return TextState{std::move(snapshot.text), snapshot.start, snapshot.end};
  }

  void select(std::int64_t start, std::int64_t end) override {
    const std::optional<std::int64_t> from = toolkitOffsetOf(before_, start, traits_);
    const std::optional<std::int64_t> to = toolkitOffsetOf(before_, end, traits_);
    DBusConnection* bus = atspi_get_a11y_bus();
    const char* path = ATSPI_OBJECT(object_)->path;
    if (!from || !to || bus == nullptr || path == nullptr) return;
    // GTK 4 applies a selection but never answers, so no answer is awaited; the
    // application handles it before any later call.
    DBusMessage* message = dbus_message_new_method_call(application_.busName.c_str(), path,
                                                        "org.a11y.atspi.Text", "SetSelection");
    if (message == nullptr) return;
    const dbus_int32_t selection = 0;
    const auto first = static_cast<dbus_int32_t>(*from);
    const auto last = static_cast<dbus_int32_t>(*to);
    dbus_message_append_args(message, DBUS_TYPE_INT32, &selection, DBUS_TYPE_INT32, &first, DBUS_TYPE_INT32,
                             &last, DBUS_TYPE_INVALID);
    dbus_message_set_no_reply(message, TRUE);
    dbus_connection_send(bus, message, nullptr);
    dbus_connection_flush(bus);
    dbus_message_unref(message);
  }

 private:
  ApplicationRegistry& registry_;
  Application& application_;
  AtspiAccessible* object_;
  AtspiEditableText* editable_;
  std::u16string before_;
  ToolkitTraits traits_;
};

}  // namespace

AXCode replaceSelectedText(ApplicationRegistry& registry, Application& application,
                           AtspiAccessible* object, const std::u16string& replacement) {
  TextSnapshot snapshot;
  if (AXCode code = readTextSnapshot(registry, application, object, snapshot); code != kAXSuccess) {
    return code;
  }
  if (!snapshot.selectionKnown) return kFailure;
  if (!utf16ToUtf8(replacement)) return kIllegalArgument;
  EditableInterface iface(object);
  if (iface.editable == nullptr) return kAttributeUnsupported;
  AtspiSelectionEditor editor(registry, application, object, iface.editable, snapshot.text, snapshot.traits);
  return replaceSelectionKeepingText(editor, TextState{snapshot.text, snapshot.start, snapshot.end},
                                     replacement);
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
