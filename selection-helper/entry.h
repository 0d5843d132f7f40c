// The process entry: reads the command word, runs the command and writes its one
// reply. Every failure becomes a failure reply here and nowhere else.
#pragma once

#include <span>
#include <string>

#include "helper_error.h"
#include "platform/platform.h"
#include "reply_records.h"

namespace selection_helper {

// The reply for an argument vector (executable path first). Never throws.
Reply handleCommand(std::span<const std::string> argv, Platform& platform);

// The failure reply for a HelperError.
HelperFailure failureFor(const HelperError& error);

// handleCommand, then the reply written to standard output through the platform.
void runHelper(std::span<const std::string> argv, Platform& platform);

}  // namespace selection_helper
