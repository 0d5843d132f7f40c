// Which application's window is the active one, as the applications themselves tell
// the accessibility bus: on a compositor that does not tell which window has the
// keyboard focus (mutter), the only answer there is.
#pragma once

#include <cstdint>
#include <optional>

namespace selection_helper::atspi {

// The process of the one application that reports an active top-level window;
// nothing when none does or more than one does (the answer is then no answer).
std::optional<std::int32_t> activeWindowProcess();

}  // namespace selection_helper::atspi
