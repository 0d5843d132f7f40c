#include "platform/atspi/text_access.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <optional>

#include "platform/atspi/call_failure.h"
#include "platform/atspi/child_lists.h"
#include "platform/atspi/chromium_selection.h"
#include "platform/atspi/direct_calls.h"
#include "platform/atspi/role_names.h"
#include "platform/atspi/selected_text_write.h"
#include "platform/atspi/text_offsets.h"
#include "text.h"

namespace selection_helper::atspi {
namespace {

// The question for an object's interfaces, unless their answer is known.
Message interfacesQuestion(const Application& application, const std::string& path) {
  if (application.interfaces.contains(path)) return Message();
  return methodCall(application.busName, path, kAccessibleInterface, "GetInterfaces");
}

// Whether the object offers `interface`, by the answer known or by `reply` (which is
// then kept); the code of a failed question.
AXCode offers(Application& application, const std::string& path, const Message& reply, const char* interface,
              bool& offered) {
  auto known = application.interfaces.find(path);
  if (known == application.interfaces.end()) {
    if (AXCode code = replyCode(application, reply); code != kAXSuccess) return code;
    known = application.interfaces.emplace(path, stringsIn(reply).value_or(std::vector<std::string>())).first;
  }
  offered = std::find(known->second.begin(), known->second.end(), interface) != known->second.end();
  return kAXSuccess;
}

// The outcome of an edit that answers whether it was made.
AXCode editOutcome(Application& application, Message call) {
  std::vector<Message> calls;
  calls.push_back(std::move(call));
  const std::vector<Message> replies = askTogether(std::move(calls));
  if (AXCode code = replyCode(application, replies[0]); code != kAXSuccess) return code;
  return booleanIn(replies[0]).value_or(false) ? kAXSuccess : kFailure;
}

}  // namespace

AXCode readTextSnapshot(ApplicationRegistry& registry, Application& application,
                        AtspiAccessible* object, TextSnapshot& snapshot) {
  return readTextSnapshot(registry, application, ObjectReference{application.busName, pathOf(object)}, snapshot);
}

AXCode readTextSnapshot(ApplicationRegistry& registry, Application& application,
                        const ObjectReference& object, TextSnapshot& snapshot, std::vector<Message> alongside,
                        std::vector<Message>* alongsideReplies) {
  if (application.unresponsive) return kCannotComplete;
  const std::string& bus = application.busName;
  const std::string& path = object.path;
  // Whatever does not depend on another answer is asked in one round: the
  // interfaces, the count, the selection, the caret and the toolkit's name. The
  // selection and the caret are asked whether or not they are needed, so both come
  // from the same moment as the count.
  std::vector<Message> calls;
  calls.push_back(interfacesQuestion(application, path));
  calls.push_back(propertyCall(bus, path, kTextInterface, "CharacterCount"));
  calls.push_back(methodCall(bus, path, kTextInterface, "GetNSelections"));
  calls.push_back(callWithIntegers(bus, path, kTextInterface, "GetSelection", {0}));
  calls.push_back(propertyCall(bus, path, kTextInterface, "CaretOffset"));
  calls.push_back(registry.toolkitQuestion(application));
  calls.push_back(methodCall(bus, path, kAccessibleInterface, "GetRole"));
  constexpr std::size_t kOwnQuestions = 7;
  for (Message& other : alongside) calls.push_back(std::move(other));
  std::vector<Message> first = askTogether(std::move(calls));
  if (alongsideReplies != nullptr) {
    alongsideReplies->clear();
    for (std::size_t i = kOwnQuestions; i < first.size(); ++i) alongsideReplies->push_back(std::move(first[i]));
  }
  registry.takeToolkitAnswer(application, first[5]);
  const ToolkitTraits traits = registry.traitsOf(application);

  bool text = false;
  if (AXCode code = offers(application, path, first[0], kTextInterface, text); code != kAXSuccess) return code;
  if (!text) return kAttributeUnsupported;
  // What a password input holds (or its mask) is never read out nor written over: it
  // answers as an input without text.
  if (AXCode code = replyCode(application, first[6]); code != kAXSuccess) return code;
  if (isSecretRole(uint32In(first[6]))) return kAttributeUnsupported;
  if (AXCode code = replyCode(application, first[1]); code != kAXSuccess) return code;
  const std::optional<std::int32_t> count = int32In(first[1]);
  if (!count) return kFailure;
  // GTK 4 entries answer an open-ended range with nothing, so the count is asked
  // first. Qt answers single characters wrongly outside ASCII; whole ranges are right.
  std::vector<Message> textCall;
  textCall.push_back(callWithIntegers(bus, path, kTextInterface, "GetText", {0, *count}));
  const std::vector<Message> second = askTogether(std::move(textCall));
  if (AXCode code = replyCode(application, second[0]); code != kAXSuccess) return code;
  const std::optional<std::string> utf8 = stringIn(second[0]);
  if (!utf8) return kFailure;
  std::u16string converted = textFromToolkit(*utf8, traits);
  if (AXCode code = replyCode(application, first[2]); code != kAXSuccess) return code;
  const std::optional<std::int32_t> selections = int32In(first[2]);
  if (!selections) return kFailure;
  const auto caret = [&](gint& offset) {
    if (AXCode code = replyCode(application, first[4]); code != kAXSuccess) return code;
    const std::optional<std::int32_t> value = int32In(first[4]);
    if (!value) return kFailure;
    offset = *value;
    return kAXSuccess;
  };

  gint start = 0;
  gint end = 0;
  if (*selections > 0) {
    if (AXCode code = replyCode(application, first[3]); code != kAXSuccess) return code;
    const std::optional<std::pair<std::int32_t, std::int32_t>> range = int32PairIn(first[3]);
    if (!range) return kFailure;
    start = std::min(range->first, range->second);
    end = std::max(range->first, range->second);
    if (traits.selectionSkipsSupplementaryCharacters && start != end) {
      gint caretOffset = 0;
      if (AXCode code = caret(caretOffset); code != kAXSuccess) return code;
      // Never a wrong range: bounds that cannot be told for certain are no answer,
      // though the text itself still is one.
      const auto bounds = chromiumSelectionBounds(converted, start, end, caretOffset);
      if (bounds) {
        start = static_cast<gint>(bounds->first);
        end = static_cast<gint>(bounds->second);
      } else {
        snapshot.selectionKnown = false;
        start = end = 0;
      }
    }
  } else {
    if (AXCode code = caret(start); code != kAXSuccess) return code;
    end = start;
    if (start < 0) start = end = 0;
  }

  snapshot.text = std::move(converted);
  snapshot.traits = measuredTraits(snapshot.text, *count, traits);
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

AXCode isEditableText(Application& application, const ObjectReference& object, bool& editable) {
  editable = false;
  if (application.unresponsive) return kCannotComplete;
  const std::string& path = object.path;
  std::vector<Message> calls;
  calls.push_back(interfacesQuestion(application, path));
  calls.push_back(methodCall(application.busName, path, kAccessibleInterface, "GetState"));
  const std::vector<Message> replies = askTogether(std::move(calls));
  bool editableText = false;
  if (AXCode code = offers(application, path, replies[0], kEditableTextInterface, editableText); code != kAXSuccess) {
    return code;
  }
  if (!editableText) return kAXSuccess;
  if (AXCode code = replyCode(application, replies[1]); code != kAXSuccess) return code;
  const std::optional<std::uint64_t> states = stateBitsIn(replies[1].get());
  if (!states) return kFailure;
  const auto has = [&](AtspiStateType state) { return ((*states >> state) & 1u) != 0; };
  if (has(ATSPI_STATE_DEFUNCT)) return kInvalidElement;
  editable = has(ATSPI_STATE_EDITABLE);
  return kAXSuccess;
}

namespace {

// The edits of one input through EditableText, in the toolkit's units, counted
// on the text read before the write: the text before the selection's start, the
// only part these offsets cross, stays what it was.
class AtspiSelectionEditor final : public SelectionEditor {
 public:
  AtspiSelectionEditor(ApplicationRegistry& registry, Application& application, const ObjectReference& object,
                       std::u16string before, const ToolkitTraits& traits)
      : registry_(registry), application_(application), object_(object), path_(object.path),
        before_(std::move(before)), traits_(traits) {}

  AXCode deleteText(std::int64_t start, std::int64_t end) override {
    const std::optional<std::int64_t> from = toolkitOffsetOf(before_, start, traits_);
    const std::optional<std::int64_t> to = toolkitOffsetOf(before_, end, traits_);
    if (!from || !to) return kIllegalArgument;
    return editOutcome(application_, callWithIntegers(application_.busName, path_, kEditableTextInterface, "DeleteText",
                                                      {static_cast<std::int32_t>(*from), static_cast<std::int32_t>(*to)}));
  }

  AXCode insertText(std::int64_t at, const std::u16string& text) override {
    const std::optional<std::int64_t> offset = toolkitOffsetOf(before_, at, traits_);
    const std::optional<std::string> utf8 = utf16ToUtf8(text);
    if (!offset || !utf8) return kIllegalArgument;
    // Nothing to insert: Qt would treat a length of 0 or -1 as nothing anyway.
    if (text.empty()) return kAXSuccess;
    const auto position = static_cast<dbus_int32_t>(*offset);
    const auto length = static_cast<dbus_int32_t>(insertLengthOf(text, traits_));
    const char* characters = utf8->c_str();
    Message call = methodCall(application_.busName, path_, kEditableTextInterface, "InsertText");
    if (call && !dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &position, DBUS_TYPE_STRING, &characters,
                                          DBUS_TYPE_INT32, &length, DBUS_TYPE_INVALID)) {
      call.reset();
    }
    if (!call) return kFailure;
    return editOutcome(application_, std::move(call));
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
    DBusConnection* bus = callsBus();
    if (!from || !to || bus == nullptr) return;
    // GTK 4 applies a selection but never answers, so no answer is awaited; the
    // application handles it before any later call on this connection.
    Message message = callWithIntegers(application_.busName, path_, kTextInterface, "SetSelection",
                                       {0, static_cast<std::int32_t>(*from), static_cast<std::int32_t>(*to)});
    if (!message) return;
    dbus_message_set_no_reply(message.get(), TRUE);
    dbus_connection_send(bus, message.get(), nullptr);
    dbus_connection_flush(bus);
  }

 private:
  ApplicationRegistry& registry_;
  Application& application_;
  const ObjectReference& object_;
  std::string path_;
  std::u16string before_;
  ToolkitTraits traits_;
};

}  // namespace

AXCode replaceSelectedText(ApplicationRegistry& registry, Application& application,
                           const ObjectReference& object, const std::u16string& replacement,
                           const TextSnapshot* justRead) {
  TextSnapshot snapshot;
  if (justRead != nullptr) {
    snapshot = *justRead;
  } else if (AXCode code = readTextSnapshot(registry, application, object, snapshot); code != kAXSuccess) {
    return code;
  }
  if (!snapshot.selectionKnown) return kFailure;
  if (!utf16ToUtf8(replacement)) return kIllegalArgument;
  // The caller has found EditableText on the object.
  AtspiSelectionEditor editor(registry, application, object, snapshot.text, snapshot.traits);
  return replaceSelectionKeepingText(editor, TextState{snapshot.text, snapshot.start, snapshot.end},
                                     replacement);
}

AXCode setWholeText([[maybe_unused]] ApplicationRegistry& registry, Application& application,
                    const ObjectReference& object, const std::u16string& text) {
  if (application.unresponsive) return kCannotComplete;
  const std::optional<std::string> utf8 = utf16ToUtf8(text);
  if (!utf8) return kIllegalArgument;
  // The caller has found EditableText on the object.
  Message call = methodCall(application.busName, object.path, kEditableTextInterface, "SetTextContents");
  const char* characters = utf8->c_str();
  if (call && !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &characters, DBUS_TYPE_INVALID)) call.reset();
  if (!call) return kFailure;
  return editOutcome(application, std::move(call));
}

}  // namespace selection_helper::atspi
