// Standard output and sleeping on a POSIX system, shared by every real platform.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace selection_helper {

// Writes all bytes to file descriptor 1, retrying short and interrupted writes.
// A closed or failing output loses the bytes silently: the reply has nowhere to go.
void writeAllToStandardOutput(std::string_view bytes);

// What is left until `deadline` in whole milliseconds, as poll and D-Bus take a
// timeout: 0 once it has passed, at most a minute.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline);

// Writes all bytes to `fd` (made non-blocking), waiting for room until `deadline`;
// false when it fails or the deadline passes first.
bool writeAllBefore(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline);
// Reads `fd` (made non-blocking) to its end into `out`; false when it fails, holds more
// than `limit` bytes, or does not end by `deadline`.
bool readAllBefore(int fd, std::string& out, std::size_t limit, std::chrono::steady_clock::time_point deadline);

// Sleeps for at least `seconds`, resuming after interruptions.
void sleepAtLeast(double seconds);

// The folder of the running program (with its trailing slash), from /proc/self/exe;
// empty when the kernel does not tell.
std::string programFolder();

}  // namespace selection_helper
