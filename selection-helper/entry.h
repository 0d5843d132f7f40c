// The process entry: reads the command word, runs the command and writes its one
// reply. Every failure becomes a failure reply here and nowhere else.
#pragma once

#include <span>
#include <string>

#include "platform/platform.h"

namespace selection_helper {

// Runs the command of an argument vector (executable path first) and writes its one
// reply to standard output through the platform.
void runHelper(std::span<const std::string> argv, Platform& platform);

}  // namespace selection_helper
