#include "platform/atspi/typed_input.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "platform/atspi/call_failure.h"
#include "platform/atspi/text_access.h"
#include "platform/atspi/text_offsets.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/paste_delivery.h"
#include "platform/posix_process_io.h"
#include "text.h"

namespace selection_helper::atspi {
namespace {

// Characters per batch: the most that can go astray if the user moves the focus
// while a batch is on its way (the focus is checked before each).
constexpr std::size_t kBatch = 64;
// How long an application may show no progress on a batch before typing stops.
constexpr auto kStallLimit = std::chrono::milliseconds(2000);
constexpr double kPollSeconds = 0.003;

struct States {
  AtspiRole role = ATSPI_ROLE_INVALID;
  bool editable = false;
  bool readOnly = false;
  bool focused = false;
  bool multiLine = false;
  bool defunct = false;
};

std::optional<States> statesOf(AtspiAccessible* object) {
  AtspiStateSet* set = atspi_accessible_get_state_set(object);
  if (set == nullptr) return std::nullopt;
  const auto has = [set](AtspiStateType state) { return (set->states & (gint64{1} << state)) != 0; };
  States states;
  states.editable = has(ATSPI_STATE_EDITABLE);
  states.readOnly = has(ATSPI_STATE_READ_ONLY);
  states.focused = has(ATSPI_STATE_FOCUSED);
  states.multiLine = has(ATSPI_STATE_MULTI_LINE);
  states.defunct = has(ATSPI_STATE_DEFUNCT);
  g_object_unref(set);
  GError* error = nullptr;
  states.role = atspi_accessible_get_role(object, &error);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  return states;
}

// Inputs a user types text into. Never a terminal (its keys go to a shell), nor a
// password field (what it holds cannot be read back).
bool isTextInputRole(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_EDITBAR:
      return true;
    default:
      return false;
  }
}

// The replacement's characters, or nothing when one cannot be typed as text: a
// control character (Tab would move the focus), a line break into a single-line
// input, a lone surrogate.
std::optional<std::vector<char32_t>> typableCharacters(std::u16string_view text, bool multiLine) {
  std::vector<char32_t> result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return std::nullopt;
    }
    if (c == U'\n' ? !multiLine : (c < 0x20 || (c >= 0x7F && c < 0xA0))) return std::nullopt;
    result.push_back(c);
  }
  return result;
}

std::u16string utf16Of(const std::vector<char32_t>& characters, std::size_t count) {
  std::u16string text;
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t c = characters[i];
    if (c >= 0x10000) {
      text.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(c));
    }
  }
  return text;
}

bool sameText(const std::u16string& a, const std::u16string& b) { return a == b || canonicallyEqual(a, b); }

class Typist {
 public:
  Typist(ApplicationRegistry& registry, Application& application, AtspiAccessible* object,
         const TypedReplacement& request, std::vector<char32_t> characters, bool keysDropOutsideBmp)
      : registry_(registry), application_(application), object_(object), request_(request),
        characters_(std::move(characters)), keysDropOutsideBmp_(keysDropOutsideBmp) {
    const auto start = static_cast<std::size_t>(request.range.location);
    before_ = request.value.substr(0, start);
    after_ = request.value.substr(start + static_cast<std::size_t>(request.range.length));
  }

  AXCode run(keyboard::Keyboard& keyboard) {
    // An input whose window has not the keyboard focus is left as it is: not even its
    // selection is set (a hidden window may also answer too slowly to be checked).
    if (AXCode code = checkFocus(keyboard); code != kAXSuccess) return code;
    if (AXCode code = ensureSelection(); code != kAXSuccess) return code;
    if (characters_.empty()) {
      if (request_.range.length == 0) return kAXSuccess;
      if (AXCode code = checkFocus(keyboard); code != kAXSuccess) return code;
      if (!keyboard.eraseSelection()) return kFailure;
      return waitFor(0, 1);
    }
    if (std::optional<AXCode> pasted = pasteIfChosen(keyboard)) return *pasted;
    std::size_t done = 0;
    while (done < characters_.size()) {
      // Keys that can carry the next characters without being given new ones: those
      // go out in batches with the focus checked before each, and are read back
      // before any key gets another character.
      const std::size_t count = keyboard.prepare(characters_, done);
      if (count == 0) return kFailure;
      for (std::size_t sent = 0; sent < count;) {
        if (AXCode code = checkFocus(keyboard); code != kAXSuccess) return code;
        const std::size_t batch = std::min(kBatch, count - sent);
        if (!keyboard.type(characters_, done + sent, batch)) return kFailure;
        sent += batch;
      }
      if (AXCode code = waitFor(done + count, count); code != kAXSuccess) return code;
      done += count;
    }
    keyboard.restore();
    return kAXSuccess;
  }

 private:
  // A long replacement, or one whose keys the toolkit would drop, goes in as one paste
  // when the clipboard can be lent; nothing when it is to be typed.
  std::optional<AXCode> pasteIfChosen(keyboard::Keyboard& keyboard) {
    const keyboard::Delivery delivery = keyboard::chooseDelivery(characters_, keysDropOutsideBmp_);
    if (delivery == keyboard::Delivery::typing) return std::nullopt;
    std::optional<AXCode> code;
    const std::optional<std::string> utf8 = utf16ToUtf8(request_.replacement);
    std::unique_ptr<keyboard::Clipboard> clipboard = utf8 ? keyboard::openClipboard() : nullptr;
    if (clipboard) {
      const keyboard::PasteChecks checks{
          [&] { return checkFocus(keyboard); },
          [&](const std::function<void(double)>& pause) {
            pause_ = pause;
            const AXCode shown = waitFor(characters_.size(), 1);
            pause_ = sleepAtLeast;
            return shown;
          }};
      code = keyboard::pasteReplacement(*clipboard, keyboard, *utf8, checks);
    }
    // Qt hands a key's text to the widget as it is, and KTextEditor drops a text that
    // starts with a surrogate: such characters are not typed.
    if (!code && delivery == keyboard::Delivery::pasteOnly) return kIllegalArgument;
    return code;
  }

  AXCode read(TextSnapshot& snapshot) { return readTextSnapshot(registry_, application_, object_, snapshot); }

  // The captured range must be what the keystrokes replace: the selection.
  AXCode ensureSelection() {
    TextSnapshot snapshot;
    if (AXCode code = read(snapshot); code != kAXSuccess) return code;
    if (!sameText(snapshot.text, request_.value)) return kFailure;
    const TextRange wanted = request_.range;
    const bool selected = snapshot.selectionKnown && snapshot.start == wanted.location && snapshot.end - snapshot.start == wanted.length;
    // A selection made through the accessibility bus may leave the caret elsewhere
    // (KTextEditor), and a typed key then lands at the caret, not in the selection.
    const std::optional<std::int64_t> caret = caretOffset(snapshot);
    if (!caret) return kFailure;
    const bool caretAtAnEnd = *caret == wanted.location || *caret == wanted.location + wanted.length;
    if (selected && caretAtAnEnd) return kAXSuccess;
    const ToolkitTraits& traits = registry_.traitsOf(application_);
    const std::optional<std::int64_t> a = toolkitOffsetOf(snapshot.text, wanted.location, traits);
    const std::optional<std::int64_t> b = toolkitOffsetOf(snapshot.text, wanted.location + wanted.length, traits);
    if (!a || !b) return kFailure;
    AtspiText* text = atspi_accessible_get_text_iface(object_);
    if (text == nullptr) return kAttributeUnsupported;
    CallError error;
    // The caret first, at the selection's end, as after selecting with the keyboard.
    atspi_text_set_caret_offset(text, static_cast<gint>(*b), error.out());
    if (!error.failed() && wanted.length > 0) {
      if (atspi_text_get_n_selections(text, error.out()) > 0 && !error.failed()) {
        atspi_text_set_selection(text, 0, static_cast<gint>(*a), static_cast<gint>(*b), error.out());
      } else if (!error.failed()) {
        atspi_text_add_selection(text, static_cast<gint>(*a), static_cast<gint>(*b), error.out());
      }
    }
    g_object_unref(text);
    if (error.failed()) return registry_.failureCode(&application_, error);
    if (AXCode code = read(snapshot); code != kAXSuccess) return code;
    const std::optional<std::int64_t> caretNow = caretOffset(snapshot);
    const bool done = sameText(snapshot.text, request_.value) && snapshot.selectionKnown &&
                      snapshot.start == wanted.location &&
                      snapshot.end - snapshot.start == wanted.length && caretNow &&
                      (*caretNow == wanted.location || *caretNow == wanted.location + wanted.length);
    return done ? kAXSuccess : kFailure;
  }

  // The caret in UTF-16 units of the snapshot's text.
  std::optional<std::int64_t> caretOffset(const TextSnapshot& snapshot) {
    AtspiText* text = atspi_accessible_get_text_iface(object_);
    if (text == nullptr) return std::nullopt;
    CallError error;
    const gint caret = atspi_text_get_caret_offset(text, error.out());
    g_object_unref(text);
    if (error.failed() || caret < 0) return std::nullopt;
    return utf16OffsetOf(snapshot.text, caret, registry_.traitsOf(application_));
  }

  // Keystrokes go only to the input's own window, while the input has the focus.
  // Focus states may trail the focus by a moment (Firefox after its EditableText
  // calls), so a missing focus is looked at again for a short while.
  AXCode checkFocus(keyboard::Keyboard& keyboard) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (true) {
      const AXCode code = focusNow(keyboard);
      if (code != kNoValue || std::chrono::steady_clock::now() > until) return code;
      sleepAtLeast(0.02);
    }
  }

  AXCode focusNow(keyboard::Keyboard& keyboard) {
    const std::optional<States> states = statesOf(object_);
    if (!states || states->defunct) return kInvalidElement;
    if (!states->focused) return kNoValue;
    const std::optional<std::int32_t> owner = registry_.pidOf(application_);
    if (!owner || keyboard.focusedProcess() != owner) return kNoValue;
    if (keyboard.modifiersHeld()) return kCannotComplete;
    return kAXSuccess;
  }

  // Until the input holds the first `count` characters in place of the range, or
  // shows no change for a while. A text that is no step on the way may be a passing
  // state of the application's tree (Chromium rebuilds a contenteditable's text), so
  // only the last one seen decides: the typing stops when it is not the one wanted.
  AXCode waitFor(std::size_t count, std::size_t sentLast) {
    const std::u16string expected = before_ + utf16Of(characters_, count) + after_;
    auto lastChange = std::chrono::steady_clock::now();
    // A browser busy with many keys may update its tree only once it is through.
    const auto stallLimit = kStallLimit + sentLast * std::chrono::milliseconds(5);
    // An input whose text never stops changing must not keep the helper either.
    const auto deadline = lastChange + kStallLimit + sentLast * std::chrono::milliseconds(20);
    std::u16string last;
    while (true) {
      TextSnapshot snapshot;
      if (AXCode code = read(snapshot); code != kAXSuccess) return code;
      if (sameText(snapshot.text, expected)) return kAXSuccess;
      const auto now = std::chrono::steady_clock::now();
      if (snapshot.text != last) {
        last = snapshot.text;
        lastChange = now;
      }
      if (now - lastChange > stallLimit || now > deadline) {
        return isStepOnTheWay(snapshot.text, count) ? kCannotComplete : kFailure;
      }
      pause_(kPollSeconds);
    }
  }

  // The original text, or the range replaced by fewer of the characters than `count`.
  bool isStepOnTheWay(const std::u16string& text, std::size_t count) const {
    if (sameText(text, request_.value)) return true;
    if (text.size() < before_.size() + after_.size()) return false;
    if (text.compare(0, before_.size(), before_) != 0) return false;
    if (text.compare(text.size() - after_.size(), after_.size(), after_) != 0) return false;
    const std::u16string middle = text.substr(before_.size(), text.size() - before_.size() - after_.size());
    const std::u16string all = utf16Of(characters_, count);
    return all.compare(0, middle.size(), middle) == 0;
  }

  ApplicationRegistry& registry_;
  Application& application_;
  AtspiAccessible* object_;
  const TypedReplacement& request_;
  std::vector<char32_t> characters_;
  bool keysDropOutsideBmp_;
  // Between reads of the input: a plain sleep, or answering the clipboard.
  std::function<void(double)> pause_ = sleepAtLeast;
  std::u16string before_;
  std::u16string after_;
};

}  // namespace

AXCode typeIntoInput(ApplicationRegistry& registry, Application& application, AtspiAccessible* object,
                     const TypedReplacement& request) {
  if (application.unresponsive) return kCannotComplete;
  const std::optional<States> states = statesOf(object);
  if (!states) return kFailure;
  if (states->defunct) return kInvalidElement;
  if (!states->editable || states->readOnly || !isTextInputRole(states->role)) return kAttributeUnsupported;
  if (request.range.location < 0 || request.range.length < 0 ||
      request.range.location + request.range.length > static_cast<std::int64_t>(request.value.size())) {
    return kIllegalArgument;
  }
  std::optional<std::vector<char32_t>> characters = typableCharacters(request.replacement, states->multiLine);
  if (!characters) return kIllegalArgument;
  // Toolkits counting in UTF-16 units (Qt) lose keys whose text is outside the BMP.
  const bool keysDropOutsideBmp = registry.traitsOf(application).offsets == OffsetUnit::utf16Units;
  std::unique_ptr<keyboard::Keyboard> keyboard = keyboard::openKeyboard();
  if (!keyboard) return kAttributeUnsupported;
  if (keyboard->reachesWaylandWindow() && registry.traitsOf(application).waylandKeysCarryOneUtf16Unit &&
      std::any_of(characters->begin(), characters->end(), [](char32_t c) { return c > 0xFFFF; })) {
    return kIllegalArgument;
  }
  Typist typist(registry, application, object, request, std::move(*characters), keysDropOutsideBmp);
  return typist.run(*keyboard);
}

}  // namespace selection_helper::atspi
