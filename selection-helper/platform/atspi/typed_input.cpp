/*
 * Types a replacement into an accessibility-bus input with synthesized keystrokes. typeIntoInput
 * first refuses anything that cannot be typed into: a defunct or non-editable object, a read-only
 * one, a role that is not typable, a range outside the captured value, or characters that cannot
 * be typed. It then opens a keyboard, works out how keys and pastes behave for this toolkit, and
 * passes an AtspiTypingTarget to typeReplacementInto. AtspiTypingTarget gives the typist the
 * object's view: focus, owning pid, text, caret and selection, converting between UTF-16 units and
 * the toolkit's offsets.
 */
#include "platform/atspi/typed_input.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "platform/atspi/call_failure.h"
#include "platform/atspi/role_names.h"
#include "platform/atspi/text_access.h"
#include "platform/atspi/text_offsets.h"
#include "platform/atspi/typist.h"
#include "platform/keyboard/keyboard.h"
#include "platform/posix_process_io.h"
#include "platform/run_deadline.h"

namespace selection_helper::atspi {
namespace {

// Every state the checks need, read in one pass so they all come from one state set.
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
  // Each AtspiStateType indexes one bit of the 64-bit mask.
  const auto has = [set](AtspiStateType state) { return (set->states & (gint64{1} << state)) != 0; };
  States states;
  states.editable = has(ATSPI_STATE_EDITABLE);
  states.readOnly = has(ATSPI_STATE_READ_ONLY);
  states.focused = has(ATSPI_STATE_FOCUSED);
  states.multiLine = has(ATSPI_STATE_MULTI_LINE);
  states.defunct = has(ATSPI_STATE_DEFUNCT);
  // The set is released before the role query, so the error path after it leaks nothing; a role
  // error makes the whole read fail.
  g_object_unref(set);
  GError* error = nullptr;
  states.role = atspi_accessible_get_role(object, &error);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  return states;
}

// The input as libatspi's object, for the typist.
class AtspiTypingTarget final : public TypingTarget {
 public:
  // No reference is taken on object_, so the caller must keep the object alive while the target is
  // used.
  AtspiTypingTarget(ApplicationRegistry& registry, Application& application, AtspiAccessible* object)
      : registry_(registry), application_(application), object_(object) {}
  // frame_ holds the reference that windowOf returned.
  ~AtspiTypingTarget() override {
    if (frame_ != nullptr) g_object_unref(frame_);
  }

  AXCode focus() override {
    const std::optional<States> states = statesOf(object_);
    if (!states || states->defunct) return kInvalidElement;
    // kNoValue is the answer the typist looks at again for a short while; a defunct object or
    // unreadable states answer kInvalidElement and end the check.
    if (!states->focused) return kNoValue;
    // Some toolkits keep an input FOCUSED while another of their windows has the
    // keyboard: its own window must be the active one too.
    if (frame_ == nullptr) frame_ = windowOf(object_);
    // No ancestor with the application role means no window to test, which counts as not focused.
    if (frame_ == nullptr) return kNoValue;
    AtspiStateSet* set = atspi_accessible_get_state_set(frame_);
    if (set == nullptr) return kInvalidElement;
    const bool active = atspi_state_set_contains(set, ATSPI_STATE_ACTIVE);
    g_object_unref(set);
    return active ? kAXSuccess : kNoValue;
  }

  std::optional<std::int32_t> pid() override { return registry_.pidOf(application_); }

  AXCode read(TargetText& out) override {
    TextSnapshot snapshot;
    if (AXCode code = readTextSnapshot(registry_, application_, object_, snapshot); code != kAXSuccess) return code;
    out = TargetText{std::move(snapshot.text), snapshot.selectionKnown, snapshot.start, snapshot.end};
    return kAXSuccess;
  }

  std::optional<std::int64_t> caret(const std::u16string& text) override {
    AtspiText* iface = atspi_accessible_get_text_iface(object_);
    if (iface == nullptr) return std::nullopt;
    CallError error;
    const gint caret = atspi_text_get_caret_offset(iface, error.out());
    g_object_unref(iface);
    // A failed call or a negative offset gives no caret, so the selection check that uses it
    // fails.
    if (error.failed() || caret < 0) return std::nullopt;
    return utf16OffsetOf(text, caret, registry_.traitsOf(application_));
  }

  AXCode select(const std::u16string& text, TextRange wanted) override {
    const ToolkitTraits& traits = registry_.traitsOf(application_);
    const std::optional<std::int64_t> a = toolkitOffsetOf(text, wanted.location, traits);
    const std::optional<std::int64_t> b = toolkitOffsetOf(text, wanted.location + wanted.length, traits);
    // Either end that cannot be mapped into the toolkit's offsets fails the whole select before
    // the caret moves.
    if (!a || !b) return kFailure;
    AtspiText* iface = atspi_accessible_get_text_iface(object_);
    if (iface == nullptr) return kAttributeUnsupported;
    CallError error;
    // The caret first, at the selection's end, as after selecting with the keyboard.
    atspi_text_set_caret_offset(iface, static_cast<gint>(*b), error.out());
    // An empty range only places the caret; no selection call is made.
    if (!error.failed() && wanted.length > 0) {
      // An existing first selection is moved. Otherwise one is added. An error from the count call
      // skips both.
      if (atspi_text_get_n_selections(iface, error.out()) > 0 && !error.failed()) {
        atspi_text_set_selection(iface, 0, static_cast<gint>(*a), static_cast<gint>(*b), error.out());
      } else if (!error.failed()) {
        atspi_text_add_selection(iface, static_cast<gint>(*a), static_cast<gint>(*b), error.out());
      }
    }
    g_object_unref(iface);
    // The first failed call's error decides the code, through the registry.
    return error.failed() ? registry_.failureCode(&application_, error) : kAXSuccess;
  }

 private:
  // The window that holds the object: its last ancestor below the application.
  static AtspiAccessible* windowOf(AtspiAccessible* object) {
    // The extra reference lets the loop release current uniformly; the window that is returned
    // keeps it for the caller.
    AtspiAccessible* current = static_cast<AtspiAccessible*>(g_object_ref(object));
    // Sixty-four levels bound the walk, so a very deep or cyclic parent chain ends with no window.
    for (int depth = 0; depth < 64; ++depth) {
      GError* error = nullptr;
      AtspiAccessible* parent = atspi_accessible_get_parent(current, &error);
      if (error != nullptr) g_error_free(error);
      if (parent == nullptr) break;
      error = nullptr;
      const AtspiRole role = atspi_accessible_get_role(parent, &error);
      if (error != nullptr) {
        g_error_free(error);
        g_object_unref(parent);
        break;
      }
      // A parent with the application role makes current the top-level window.
      if (role == ATSPI_ROLE_APPLICATION) {
        g_object_unref(parent);
        return current;
      }
      g_object_unref(current);
      current = parent;
    }
    g_object_unref(current);
    return nullptr;
  }

  ApplicationRegistry& registry_;
  Application& application_;
  AtspiAccessible* object_;
  AtspiAccessible* frame_ = nullptr;
};

}  // namespace

AXCode typeIntoInput(ApplicationRegistry& registry, Application& application, AtspiAccessible* object,
                     const TypedReplacement& request) {
  // An unresponsive application is refused before any state is read.
  if (application.unresponsive) return kCannotComplete;
  const std::optional<States> states = statesOf(object);
  if (!states) return kFailure;
  if (states->defunct) return kInvalidElement;
  if (!states->editable || states->readOnly || !isTypableRole(static_cast<std::uint32_t>(states->role))) return kAttributeUnsupported;
  // The range must fit the captured value: a value of 5 units with location 3 and length 3 ends at
  // 6, which is more than 5, so the request is rejected.
  if (request.range.location < 0 || request.range.length < 0 ||
      request.range.location + request.range.length > static_cast<std::int64_t>(request.value.size())) {
    return kIllegalArgument;
  }
  // Control characters, lone surrogates and line breaks into single-line inputs make the request
  // illegal before any key goes out.
  std::optional<std::vector<char32_t>> characters = typableCharacters(request.replacement, states->multiLine);
  if (!characters) return kIllegalArgument;
  std::unique_ptr<keyboard::Keyboard> keyboard = keyboard::openKeyboard();
  if (!keyboard) return kAttributeUnsupported;
  // Keys of such a toolkit carry one UTF-16 unit on Wayland: characters beyond go in
  // pasted, or not at all.
  const bool keysCarryOneUnit =
      keyboard->reachesWaylandWindow() && registry.traitsOf(application).waylandKeysCarryOneUtf16Unit;
  // Characters above U+FFFF that can neither be keyed nor pasted are refused up front, so nothing
  // is half-typed.
  if (keysCarryOneUnit && !keyboard->canPaste() &&
      std::any_of(characters->begin(), characters->end(), [](char32_t c) { return c > 0xFFFF; })) {
    return kIllegalArgument;
  }
  TypistSetup setup;
  setup.characters = std::move(*characters);
  // Toolkits counting in UTF-16 units (Qt) lose keys whose text is outside the BMP.
  setup.keysDropOutsideBmp = registry.traitsOf(application).offsets == OffsetUnit::utf16Units || keysCarryOneUnit;
  // The run's bound arrives as nanoseconds on the steady clock's epoch.
  setup.boundEnd = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(selection_helper_run_bound_end()));
  // A compositor's keyboard pastes from its own session's clipboard, not the X display's.
  const bool pasteMisplaced = keyboard->reachesWaylandWindow() && registry.traitsOf(application).waylandPasteMisplaced;
  // The lambda keeps a raw pointer to the keyboard, which stays alive until typeReplacementInto
  // returns. Returning nullptr leaves the typist without a clipboard to paste through.
  setup.openClipboard = [typing = keyboard.get(), pasteMisplaced]() -> std::unique_ptr<keyboard::Clipboard> {
    if (pasteMisplaced) return nullptr;
    return typing->reachesWaylandWindow() ? typing->ownClipboard() : keyboard::openClipboard();
  };
  setup.sleep = sleepAtLeast;
  // Keys may have changed the text by the time the bound is reached: the bound's reply
  // must not invite a second try.
  static const std::string kCutOffReply =
      "{\"ok\":false,\"code\":\"selection_unavailable\",\"message\":\"Failed to update the focused input "
      "(typed:failure).\"}\n";
  // The typist calls this once, just before the first key or paste, so a cut-off from then on
  // sends the reply above.
  setup.keysGoOut = [] { selection_helper_set_bound_reply(kCutOffReply.c_str()); };
  AtspiTypingTarget target(registry, application, object);
  return typeReplacementInto(target, *keyboard, request, std::move(setup));
}

}  // namespace selection_helper::atspi
