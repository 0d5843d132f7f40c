/*
 * Asks each application on the accessibility desktop whether one of its top-level windows carries
 * the active state, and returns that application's process. activeWindowProcess walks the
 * desktop's children and calls hasActiveWindow for each one, which tests each window's state set
 * through isActive. A failed desktop read, or two different processes with an active window, gives
 * no answer at all.
 */
#include "platform/atspi/active_window.h"

#include <atspi/atspi.h>

namespace selection_helper::atspi {
namespace {

// An application with more top-level windows than this is not looked through further.
constexpr int kMaxWindows = 64;

bool isActive(AtspiAccessible* window) {
  AtspiStateSet* states = atspi_accessible_get_state_set(window);
  if (states == nullptr) return false;
  const bool active = atspi_state_set_contains(states, ATSPI_STATE_ACTIVE);
  g_object_unref(states);
  return active;
}

// Whether one of the application's top-level windows is active; nothing when the
// application does not answer (it may be the active one).
std::optional<bool> hasActiveWindow(AtspiAccessible* application) {
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(application, &error);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  // Only the first kMaxWindows windows are looked at. An application whose active window comes
  // later reports false.
  for (int i = 0; i < count && i < kMaxWindows; ++i) {
    AtspiAccessible* window = atspi_accessible_get_child_at_index(application, i, &error);
    if (error != nullptr) {
      g_error_free(error);
      return std::nullopt;
    }
    if (window == nullptr) continue;
    const bool active = isActive(window);
    g_object_unref(window);
    if (active) return true;
  }
  return false;
}

}  // namespace

std::optional<std::int32_t> activeWindowProcess() {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) return std::nullopt;
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(desktop, &error);
  std::optional<std::int32_t> found;
  bool unknown = error != nullptr;
  // The walk stops at the first failed read, since the answer is then unknown anyway.
  for (int i = 0; !unknown && i < count; ++i) {
    AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, &error);
    if (error != nullptr || application == nullptr) {
      unknown = true;
      break;
    }
    const std::optional<bool> active = hasActiveWindow(application);
    // An application that does not answer is treated like one without an active window: it is
    // neither counted nor makes the answer unknown.
    if (active && *active) {
      const guint pid = atspi_accessible_get_process_id(application, &error);
      // The same process reported twice keeps the answer. Different processes, such as 100 and
      // then 200, make it unknown, and so does a failed process-id read.
      if (error != nullptr || (found && *found != static_cast<std::int32_t>(pid))) unknown = true;
      found = static_cast<std::int32_t>(pid);
    }
    g_object_unref(application);
  }
  // Any error still set by the last failing call is freed here and makes the answer unknown.
  if (error != nullptr) {
    g_error_free(error);
    unknown = true;
  }
  g_object_unref(desktop);
  if (unknown) return std::nullopt;
  return found;
}

}  // namespace selection_helper::atspi
