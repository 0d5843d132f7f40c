// The process entry: reads the command word, runs the command and writes its one
// reply. Every failure becomes a failure reply here and nowhere else.
#pragma once

#include <span>
#include <string>

#include "helper_error.h"
#include "platform/platform.h"
#include "reply_records.h"

namespace selection_helper {

// Runs the command of an argument vector (executable path first) and writes its one
// reply to standard output through the platform.
void runHelper(std::span<const std::string> argv, Platform& platform);

// The failure reply (code and message) that an error becomes.
HelperFailure failureFor(const HelperError& error);

}  // namespace selection_helper
