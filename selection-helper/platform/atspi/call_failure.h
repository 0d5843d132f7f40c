// What a failed call on the accessibility bus means, and the platform code the
// command logic sees for it.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace selection_helper::atspi {

enum class CallFailure {
  timedOut,          // no reply in time: the application is busy or stopped
  objectGone,        // the element or its application no longer exists
  interfaceMissing,  // the element does not offer the interface or method
  busGone,           // the accessibility bus itself cannot be reached
  other,
};

// Classifies the error text libatspi hands back (it keeps the D-Bus error's
// message, not its name, so both are recognised by their wording).
CallFailure classifyCallFailure(std::string_view message);

// Platform codes: -25204 cannot complete, -25202 invalid element, -25205
// attribute unsupported, -25211 interface disabled (read as missing permission),
// -25200 failure.
AXCode codeForFailure(CallFailure failure);

// Codes the platform answers without a failed call.
inline constexpr AXCode kNoValue = -25212;           // nothing focused, no such value
inline constexpr AXCode kAttributeUnsupported = -25205;
inline constexpr AXCode kInvalidElement = -25202;
inline constexpr AXCode kCannotComplete = -25204;
inline constexpr AXCode kInterfaceDisabled = -25211;
inline constexpr AXCode kFailure = -25200;
inline constexpr AXCode kIllegalArgument = -25201;

}  // namespace selection_helper::atspi
