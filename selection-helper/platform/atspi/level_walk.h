// A walk of a window's tree one level at a time, with every question about one
// level on the bus at once: the walk waits once per level instead of once per
// object, which is what makes toolkits without Collection (GTK 4, Qt 5) fast.
#pragma once

#include <atspi/atspi.h>

#include <chrono>

#include "platform/atspi/application_registry.h"
#include "platform/atspi/object_ref.h"

namespace selection_helper::atspi {

struct LevelWalk {
  enum class Outcome { found, notFound, timedOut, unsupported };
  Outcome outcome = Outcome::notFound;
  ObjectReference element;  // when found
};

// Looks for the FOCUSED object below `window` through visible objects only (not
// into objects that manage their own descendants), visiting at most `nodeCap`
// objects before `deadline`. An editable FOCUSED object wins over others; with
// `editableOnly` no other counts.
LevelWalk walkLevelsForFocus(Application& application, const ObjectReference& window, int nodeCap,
                             std::chrono::steady_clock::time_point deadline, bool editableOnly);

}  // namespace selection_helper::atspi
