// Whether an accepted write shows in the input: the value equals the updated value,
// or the (trimmed) selected text equals the replacement text.
#pragma once

#include <array>
#include <string>

#include "helper_error.h"
#include "platform/platform.h"

namespace selection_helper {

// Pauses, in seconds, before each re-check after the first.
inline constexpr std::array<double, 3> reflectionRetryDelays{0.05, 0.1, 0.2};

// One check; only missing permission is a failure.
Result<bool> replacementIsReflected(Platform& platform, const Element& element,
                                    const std::u16string& replacementText,
                                    const std::u16string& expectedUpdatedValue);

// The check at once, then again after each pause, stopping at the first success.
Result<bool> waitForReplacementReflection(Platform& platform, const Element& element,
                                          const std::u16string& replacementText,
                                          const std::u16string& expectedUpdatedValue);

}  // namespace selection_helper
