// The typed write on the accessibility bus's side: which inputs may be typed into,
// the checks right before each batch of keystrokes, and the read-back after it.
#pragma once

#include <atspi/atspi.h>

#include "platform/atspi/application_registry.h"
#include "platform/platform.h"

namespace selection_helper::atspi {

// 0 when every keystroke showed in the input; -25205 when it is no input a user types
// into or nothing can send keystrokes here (nothing sent then).
AXCode typeIntoInput(ApplicationRegistry& registry, Application& application,
                     AtspiAccessible* object, const TypedReplacement& request);

}  // namespace selection_helper::atspi
