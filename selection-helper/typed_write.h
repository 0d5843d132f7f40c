// The last way of writing: typing the replacement into the input with simulated
// keystrokes, for inputs that offer no accessible write or ignore it. It runs only
// after the guard has been checked once more, and counts only when read back.
#pragma once

#include <cstdint>
#include <string>

#include "helper_error.h"
#include "platform/platform.h"
#include "reply_records.h"

namespace selection_helper {

struct TypedWritePlan {
  Element focused;
  std::int32_t pid = 0;
  ElementIdentity expectedIdentity;
  std::u16string originalValue;
  std::u16string updatedValue;
  TextRange range;
  std::u16string replacementText;
};

struct TypedWriteOutcome {
  enum class Kind {
    replaced,     // read back as the replacement (or found already in place)
    notTypable,   // not an input a user types into, or no keystrokes here: nothing sent
    failed,       // `failure` says why, e.g. "typed:not_reflected"
  };
  Kind kind = Kind::failed;
  std::string failure;
};

// Checks the guard again (same input by identity, its value still the original, the
// same selected range), types, then confirms as the accessible writes are confirmed.
// Raises what the guard raises, and permissionRequired.
Result<TypedWriteOutcome> attemptTypedWrite(Platform& platform, const TypedWritePlan& plan);

}  // namespace selection_helper
