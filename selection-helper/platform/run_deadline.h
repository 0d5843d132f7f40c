// The bound on one run of the program: whatever the buses and the applications do,
// the run ends with one reply line within kRunBound. A watchdog thread writes
// `fallbackReply` and ends the process when the run's own reply has not started by
// then; the run's reply goes out only through claimStandardOutput, so exactly one
// reply is ever written. SIGTERM and SIGINT end the run the same way, at once.
#pragma once

#include <chrono>
#include <string>

namespace selection_helper {

inline constexpr auto kRunBound = std::chrono::milliseconds(4500);
// What the last step (below) may take before the process ends without it.
inline constexpr auto kLastStepTime = std::chrono::milliseconds(300);

// Starts the watchdog; `fallbackReply` is the whole line to write, newline included.
void armRunDeadline(std::chrono::milliseconds bound, std::string fallbackReply);

// Whether the caller may write the reply: true for the run's own thread unless the
// watchdog took standard output first, in which case the process is about to end.
bool claimStandardOutput();

// A step the watchdog takes, on a thread of its own, before it ends the process: puts
// back what the run borrowed of the desktop. It must not use anything the run's
// thread may be using. Set by the module (the program offers this function to it).
void setLastStep(void (*step)());

}  // namespace selection_helper
