// Finds the focused accessible: the one in state FOCUSED inside the window in
// state ACTIVE. The Collection interface answers in one call where the
// application offers it; elsewhere a bounded walk of the visible tree does.
#pragma once

#include <atspi/atspi.h>

#include <cstdint>
#include <optional>

#include "platform/atspi/application_registry.h"
#include "platform/atspi/object_ref.h"

namespace selection_helper::atspi {

struct FocusSearch {
  AXCode code = kAXSuccess;  // kAXSuccess exactly when `element` is set
  ObjectRef<AtspiAccessible> element;
};

// The focused accessible of the active window of any application.
FocusSearch focusedAccessibleOnDesktop(ApplicationRegistry& registry);

// The focused accessible of the application with that process id: in its
// active window, or in any of its windows when none is active.
FocusSearch focusedAccessibleOfProcess(ApplicationRegistry& registry, std::int32_t pid);

// The application that owns the active window, if any.
Application* applicationWithActiveWindow(ApplicationRegistry& registry);

}  // namespace selection_helper::atspi
