/*
 * Carries out replace-selection. It checks trust and arguments, takes the session's write turn,
 * then re-reads the application, focused input, identity and selected range, and refuses unless
 * they still match the capture. It then computes the updated value, asks which of the value and
 * selected-text attributes are settable, and tries them in an order chosen by bundle identifier,
 * confirming each write by reading it back. Between the two accessible writes it re-checks the
 * input so nothing is applied twice, and typed input is the last resort. The failures of all
 * attempts are joined into one message.
 */
#include "replace_selection.h"

#include <limits>
#include <vector>

#include "accessibility_access.h"
#include "focus_resolution.h"
#include "identity_matching.h"
#include "range_replacement.h"
#include "reflection_check.h"
#include "text.h"
#include "typed_write.h"

namespace selection_helper {
namespace {

enum class WriteMethod { value, selectedText };

// Outcome of one accessible write that hit no hard error; failure is the method prefix plus a
// reason such as an AX error name or "not_reflected".
struct Attempt {
  bool succeeded = false;
  std::string failure;  // e.g. "value:not_reflected" when not succeeded
};

// The value method writes updatedValue over the whole value, while the selected-text method writes
// only replacementText over the current selection.
struct ReplacementPlan {
  Element focused;
  std::u16string replacementText;
  std::u16string updatedValue;
};

const char* prefixOf(WriteMethod method) {
  return method == WriteMethod::value ? "value:" : "selected_text:";
}

// Errors from throwIfAccessibilityDisabled or from the read-back end the whole command. A rejected
// write, or one that never shows, becomes a failed Attempt so the caller can move on to the next
// method.
Result<Attempt> attemptWrite(Platform& platform, const ReplacementPlan& plan, WriteMethod method) {
  const AXCode code =
      method == WriteMethod::value
          ? platform.setAttributeValue(plan.focused, attribute::kValue, plan.updatedValue)
          : platform.setAttributeValue(plan.focused, attribute::kSelectedText,
                                       plan.replacementText);
  if (Status enabled = throwIfAccessibilityDisabled(code); !enabled) {
    return std::move(enabled).error();
  }
  // E.g. code -25205 with the value method gives "value:attributeUnsupported", using the name
  // describeAXError gives that code.
  if (code != kAXSuccess) return Attempt{false, prefixOf(method) + describeAXError(code)};

  Result<bool> reflected =
      waitForReplacementReflection(platform, plan.focused, plan.replacementText, plan.updatedValue);
  if (!reflected) return std::move(reflected).error();
  if (*reflected) return Attempt{true, {}};
  // Unlike the line above, both operands here would otherwise be plain character pointers, so the
  // explicit std::string is needed for + to concatenate.
  return Attempt{false, std::string(prefixOf(method)) + "not_reflected"};
}

// Step 11's read: the value must be a string; the lookup-failure text of the
// general reader is deliberately not used here.
Result<std::u16string> originalValueOf(Platform& platform, const Element& focused) {
  AttributeRead read = platform.copyAttributeValue(focused, attribute::kValue);
  if (Status enabled = throwIfAccessibilityDisabled(read.code); !enabled) {
    return std::move(enabled).error();
  }
  // Any other code, a missing value, or a value that is not a string (such as a range) gives the
  // same selection-unavailable error; there is then no text to splice into.
  if (read.code == kAXSuccess && read.value) {
    if (auto* text = std::get_if<std::u16string>(&*read.value)) return std::move(*text);
  }
  return HelperError::selectionUnavailable("Focused input does not expose a writable text value.");
}

// Comma-separated without spaces, e.g. "value:not_reflected" and "selected_text:failure" give
// "value:not_reflected,selected_text:failure"; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& failures) {
  std::string text;
  for (const std::string& failure : failures) {
    if (!text.empty()) text += ',';
    text += failure;
  }
  return text;
}

}  // namespace

// Compared with canonicallyEqual, the same comparison the bundle identifier check in
// replaceSelection uses, not with plain ==.
bool shouldPreferValueReplacement(const std::u16string& bundleId) {
  return canonicallyEqual(bundleId, u"md.obsidian");
}

Result<ReplaceResponse> replaceSelection(Platform& platform, const ArgumentMap& arguments) {
  // Trust is checked before any argument is read, so a missing permission is reported even when
  // the arguments are malformed.
  if (Status trusted = requireTrustedAccessibility(platform); !trusted) {
    return std::move(trusted).error();
  }

  Result<std::int64_t> pidArgument = integerArgument(arguments, "--pid");
  if (!pidArgument) return std::move(pidArgument).error();
  Result<std::u16string> bundleId = stringArgument(arguments, "--bundle-id");
  if (!bundleId) return std::move(bundleId).error();
  Result<std::u16string> replacementText = stringArgument(arguments, "--replacement-text");
  if (!replacementText) return std::move(replacementText).error();
  Result<std::int64_t> rangeLocation = integerArgument(arguments, "--range-location");
  if (!rangeLocation) return std::move(rangeLocation).error();
  Result<std::int64_t> rangeLength = integerArgument(arguments, "--range-length");
  if (!rangeLength) return std::move(rangeLength).error();
  // Identity options never fail; an omitted or empty one leaves the field absent, and
  // identitiesMatch is given it that way.
  ElementIdentity expectedIdentity;
  expectedIdentity.role = optionalIdentityArgument(arguments, "--role");
  expectedIdentity.subrole = optionalIdentityArgument(arguments, "--subrole");
  expectedIdentity.identifier = optionalIdentityArgument(arguments, "--identifier");
  expectedIdentity.title = optionalIdentityArgument(arguments, "--title");
  expectedIdentity.description = optionalIdentityArgument(arguments, "--description");

  // A value that cannot be a process identifier is rejected like any other value
  // the option cannot take.
  if (*pidArgument < std::numeric_limits<std::int32_t>::min() ||
      *pidArgument > std::numeric_limits<std::int32_t>::max()) {
    return HelperError::invalidArguments("Missing integer argument: --pid");
  }
  const auto pid = static_cast<std::int32_t>(*pidArgument);

  // Two runs on one capture (a request sent twice) must not both find the original
  // text: everything below is checked only once no other run is writing.
  switch (platform.takeWriteTurn()) {
    case WriteTurnState::taken:
      break;
    case WriteTurnState::busy:
      return HelperError::selectionUnavailable("Another replacement is still being written.");
    // Without a usable lock the command writes nothing at all, so there is never a write without
    // the turn.
    case WriteTurnState::noSafePlace:
      return HelperError::selectionUnavailable("Replacements cannot be kept apart here: nothing was written.");
  }

  Result<RunningApplication> application = runningApplication(platform, pid);
  if (!application) return std::move(application).error();
  // An empty --bundle-id skips this check. Otherwise the running application must report a bundle
  // identifier equal to it, and one that reports none counts as changed.
  if (!bundleId->empty() && !(application->bundleIdentifier &&
                              canonicallyEqual(*application->bundleIdentifier, *bundleId))) {
    return HelperError::selectionUnavailable("Source application changed before replacement.");
  }

  Result<Element> focused = focusedElement(platform, applicationElement(platform, pid));
  if (!focused) return std::move(focused).error();
  // Identity is read before the range but compared after it, so a failed range lookup is reported
  // ahead of an identity mismatch.
  const ElementIdentity identity = elementIdentity(platform, *focused);
  Result<SelectedRange> range = selectedRange(platform, *focused);
  if (!range) return std::move(range).error();
  if (!identitiesMatch(expectedIdentity, identity)) {
    return HelperError::selectionUnavailable("Source input changed before replacement.");
  }
  // Both parts must equal the captured ones exactly; a moved caret or a selection of another
  // length refuses the write.
  if (range->location != *rangeLocation || range->length != *rangeLength) {
    return HelperError::selectionUnavailable("Selected range changed before replacement.");
  }

  Result<std::u16string> originalValue = originalValueOf(platform, *focused);
  if (!originalValue) return std::move(originalValue).error();
  // A matching range can still fall outside a value that has shrunk, or split a grapheme cluster
  // in changed text, so the splice is checked again against the value read just now.
  std::optional<std::u16string> updatedValue =
      replaceRangeInValue(*originalValue, *rangeLocation, *rangeLength, *replacementText);
  if (!updatedValue) {
    return HelperError::selectionUnavailable("Selected range no longer matches the focused input.");
  }

  // Both questions are asked before either answer is looked at.
  const SettableAnswer valueSettable = platform.isAttributeSettable(*focused, attribute::kValue);
  const SettableAnswer selectedTextSettable =
      platform.isAttributeSettable(*focused, attribute::kSelectedText);
  if (Status enabled = throwIfAccessibilityDisabled(valueSettable.code); !enabled) {
    return std::move(enabled).error();
  }
  if (Status enabled = throwIfAccessibilityDisabled(selectedTextSettable.code); !enabled) {
    return std::move(enabled).error();
  }
  // A settable query that returns any code other than success counts as not writable; it does not
  // fail the command.
  const bool valueWritable = valueSettable.code == kAXSuccess && valueSettable.settable;
  const bool selectedTextWritable =
      selectedTextSettable.code == kAXSuccess && selectedTextSettable.settable;
  // The typed plan carries what is needed to re-verify the input before typing: pid, captured
  // identity, original and updated values, the range and the replacement.
  const TypedWritePlan typedPlan{*focused,       pid,           expectedIdentity, *originalValue,
                                 *updatedValue,  TextRange{*rangeLocation, *rangeLength},
                                 *replacementText};
  // With neither attribute settable, typing is the only path, and its failure text stands alone
  // because no accessible attempt was made.
  if (!valueWritable && !selectedTextWritable) {
    Result<TypedWriteOutcome> typed = attemptTypedWrite(platform, typedPlan);
    if (!typed) return std::move(typed).error();
    if (typed->kind == TypedWriteOutcome::Kind::replaced) return ReplaceResponse{};
    if (typed->kind == TypedWriteOutcome::Kind::notTypable) {
      return HelperError::selectionUnavailable(
          "Focused input cannot be updated through Accessibility.");
    }
    return HelperError::selectionUnavailable("Failed to update the focused input (" +
                                             typed->failure + ").");
  }

  // The choice uses the --bundle-id argument, so an empty one, or any identifier but the preferred
  // one, tries selected text first.
  const bool valueFirst = shouldPreferValueReplacement(*bundleId);
  const WriteMethod first = valueFirst ? WriteMethod::value : WriteMethod::selectedText;
  const WriteMethod second = valueFirst ? WriteMethod::selectedText : WriteMethod::value;
  auto writable = [&](WriteMethod method) {
    return method == WriteMethod::value ? valueWritable : selectedTextWritable;
  };

  const ReplacementPlan plan{*focused, *replacementText, *updatedValue};
  std::vector<std::string> failures;

  // A method that is not writable is skipped without adding a failure entry.
  if (writable(first)) {
    Result<Attempt> attempt = attemptWrite(platform, plan, first);
    if (!attempt) return std::move(attempt).error();
    if (attempt->succeeded) return ReplaceResponse{};
    failures.push_back(std::move(attempt->failure));
  }

  // Never write into an input that changed, nor apply the replacement twice.
  Result<ReplacementFallbackState> state =
      replacementFallbackState(platform, *focused, pid, expectedIdentity, *originalValue,
                               *updatedValue, *rangeLocation, *rangeLength);
  if (!state) return std::move(state).error();
  // Any state other than alreadyReplaced carries on to the second method. alreadyReplaced counts
  // as success so the replacement is not applied again.
  if (*state == ReplacementFallbackState::alreadyReplaced) return ReplaceResponse{};

  if (writable(second)) {
    Result<Attempt> attempt = attemptWrite(platform, plan, second);
    if (!attempt) return std::move(attempt).error();
    if (attempt->succeeded) return ReplaceResponse{};
    failures.push_back(std::move(attempt->failure));
  }

  // Some inputs accept every accessible write and show none of them (Firefox). An
  // input that is no longer as captured gets no keystrokes, and the answer stays
  // what the accessible writes made it.
  Result<TypedWriteOutcome> typed = attemptTypedWrite(platform, typedPlan);
  // Only a permission failure from typing ends the command with that error; any other typing error
  // is dropped, and the accessible failures gathered so far are reported.
  if (!typed && typed.error().kind() == HelperError::Kind::permissionRequired) {
    return std::move(typed).error();
  }
  if (typed && typed->kind == TypedWriteOutcome::Kind::replaced) return ReplaceResponse{};
  // A notTypable outcome adds nothing, so the message lists only the accessible attempts.
  if (typed && typed->kind == TypedWriteOutcome::Kind::failed) {
    failures.push_back(std::move(typed->failure));
  }

  return HelperError::selectionUnavailable("Failed to update the focused input (" +
                                           joined(failures) + ").");
}

}  // namespace selection_helper
