#include "typed_write.h"

#include "accessibility_access.h"
#include "identity_matching.h"
#include "reflection_check.h"

namespace selection_helper {

Result<TypedWriteOutcome> attemptTypedWrite(Platform& platform, const TypedWritePlan& plan) {
  using Kind = TypedWriteOutcome::Kind;
  // Keystrokes cannot be taken back as an accessible call can be refused, so they
  // go only into the input as it was captured, with nothing of earlier attempts in it.
  Result<ReplacementFallbackState> state = replacementFallbackState(
      platform, plan.focused, plan.pid, plan.expectedIdentity, plan.originalValue,
      plan.updatedValue, plan.range.location, plan.range.length);
  if (!state) return std::move(state).error();
  if (*state == ReplacementFallbackState::alreadyReplaced) return TypedWriteOutcome{Kind::replaced, {}};

  const AXCode code = platform.typeReplacement(
      plan.focused, TypedReplacement{plan.originalValue, plan.range, plan.replacementText});
  if (Status enabled = throwIfAccessibilityDisabled(code); !enabled) {
    return std::move(enabled).error();
  }
  if (code == kAttributeUnsupported) return TypedWriteOutcome{Kind::notTypable, {}};
  if (code != kAXSuccess) return TypedWriteOutcome{Kind::failed, "typed:" + describeAXError(code)};

  Result<bool> reflected = waitForReplacementReflection(platform, plan.focused,
                                                        plan.replacementText, plan.updatedValue);
  if (!reflected) return std::move(reflected).error();
  if (*reflected) return TypedWriteOutcome{Kind::replaced, {}};
  return TypedWriteOutcome{Kind::failed, "typed:not_reflected"};
}

}  // namespace selection_helper
