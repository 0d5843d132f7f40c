// Finding the focused input (in one application or system-wide), resolving a
// process identifier to its running application, and reading an input's identity.
#pragma once

#include <cstdint>
#include <optional>

#include "helper_error.h"
#include "platform/platform.h"
#include "reply_records.h"

namespace selection_helper {

Element applicationElement(Platform& platform, std::int32_t pid);
// selectionUnavailable "Focused application could not be resolved." when none runs.
Result<RunningApplication> runningApplication(Platform& platform, std::int32_t pid);

// The system-wide focused element.
Result<Element> focusedElement(Platform& platform);
// The focused element of one application.
Result<Element> focusedElement(Platform& platform, const Element& applicationElement);

// True for the focus-lookup failures worth one retry system-wide ("noValue" and
// "cannotComplete" answers to "AXFocusedUIElement").
bool isTransientFocusedElementLookupError(const HelperError& error);

// The focused element for capture: the frontmost application's, falling back once
// to the system-wide lookup after a transient failure; system-wide when there is
// no frontmost application.
Result<Element> focusedElementForCapture(Platform& platform,
                                         const std::optional<RunningApplication>& frontmost);

// Five trimmed attributes; any that cannot be read is absent. Never fails.
ElementIdentity elementIdentity(Platform& platform, const Element& element);

}  // namespace selection_helper
