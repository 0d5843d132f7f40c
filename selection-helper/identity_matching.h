// The checks that guard a replacement: is this still the captured input, and what
// did the first write attempt leave behind before a second one is made.
#pragma once

#include <cstdint>
#include <string>

#include "helper_error.h"
#include "platform/platform.h"
#include "reply_records.h"

namespace selection_helper {

// Field by field; an absent field equals only an absent field. Texts compare by
// canonical equivalence. Symmetric.
bool identitiesMatch(const ElementIdentity& expected, const ElementIdentity& current);

enum class ReplacementFallbackState {
  alreadyReplaced,  // the value is the expected updated value
  originalState,    // same input, value and selection as before the first attempt
};

// Looks at the application's focused input again; anything other than the two
// states is a failure ("Source input changed during replacement." and others).
Result<ReplacementFallbackState> replacementFallbackState(
    Platform& platform, const Element& focused, std::int32_t applicationPid,
    const ElementIdentity& expectedIdentity, const std::u16string& originalValue,
    const std::u16string& expectedUpdatedValue, std::int64_t rangeLocation,
    std::int64_t rangeLength);

}  // namespace selection_helper
