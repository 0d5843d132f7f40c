// The bound on one run of the program: whatever the buses and the applications do,
// the run ends with one reply line within kRunBound. A watchdog thread writes
// `fallbackReply` and ends the process when the run's own reply has not started by
// then; the run's reply goes out only through claimStandardOutput, so exactly one
// reply is ever written. SIGTERM and SIGINT end the run the same way, at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace selection_helper {

inline constexpr auto kRunBound = std::chrono::milliseconds(4500);
// What the last step (below) may take before the process ends without it.
inline constexpr auto kLastStepTime = std::chrono::milliseconds(300);

// Starts the watchdog; `fallbackReply` is the whole line to write, newline included.
void armRunDeadline(std::chrono::milliseconds bound, std::string fallbackReply);

// When the armed bound ends (steady clock, nanoseconds since its epoch); the far future
// before armRunDeadline. Exported for the AT-SPI module, whose typed write stops in time
// to answer by itself.
extern "C" std::int64_t selection_helper_run_bound_end();

// Replaces the reply the watchdog writes at the bound with `line` (a whole line, newline
// included; kept by the caller for the rest of the run). Exported for the AT-SPI module:
// once keys have gone out, "try again" is no longer a true answer.
extern "C" void selection_helper_set_bound_reply(const char* line);

// Whether the caller may write the reply: true for the run's own thread unless the
// watchdog took standard output first, in which case the process is about to end.
bool claimStandardOutput();

// A step the watchdog takes, on a thread of its own, before it ends the process: puts
// back what the run borrowed of the desktop. It must not use anything the run's
// thread may be using. Set by the module (the program offers this function to it).
void setLastStep(void (*step)());

}  // namespace selection_helper
