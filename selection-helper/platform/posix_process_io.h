// Standard output and sleeping on a POSIX system, shared by every real platform.
#pragma once

#include <string>
#include <string_view>

namespace selection_helper {

// Writes all bytes to file descriptor 1, retrying short and interrupted writes.
// A closed or failing output loses the bytes silently: the reply has nowhere to go.
void writeAllToStandardOutput(std::string_view bytes);

// Sleeps for at least `seconds`, resuming after interruptions.
void sleepAtLeast(double seconds);

// The folder of the running program (with its trailing slash), from /proc/self/exe;
// empty when the kernel does not tell.
std::string programFolder();

}  // namespace selection_helper
