// Finds the focused accessible: the one in state FOCUSED inside the window in
// state ACTIVE. The Collection interface answers in one call where the
// application offers it; elsewhere a bounded walk of the visible tree does.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/atspi/application_registry.h"
#include "platform/atspi/object_references.h"

namespace selection_helper::atspi {

struct FocusSearch {
  AXCode code = kAXSuccess;  // kAXSuccess exactly when `element` is set
  ObjectReference element;
};

// The active window found last, kept by the caller for a focus search that
// follows at once (a capture asks for the frontmost application, then for its
// focused input), so the windows are not looked through twice.
struct ActiveWindowMemo {
  Application* application = nullptr;
  ObjectReference window;
  std::chrono::steady_clock::time_point foundAt;
};

// The focused accessible of the active window of any application.
FocusSearch focusedAccessibleOnDesktop(ApplicationRegistry& registry);

// The focused accessible of the application with that process id: in its
// active window, or in any of its windows when none is active.
// A memo younger than 30 ms stands for the search of its active window, once.
FocusSearch focusedAccessibleOfProcess(ApplicationRegistry& registry, std::int32_t pid,
                                       ActiveWindowMemo* memo = nullptr);

// The application that owns the active window, if any; the window goes into `memo`.
Application* applicationWithActiveWindow(ApplicationRegistry& registry, ActiveWindowMemo* memo = nullptr);

}  // namespace selection_helper::atspi
