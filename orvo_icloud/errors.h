// Classification of platform errors into the addon's error codes, and failing a call.
#pragma once

#include <string>

#include "platform/platform.h"
#include "work_frame.h"

namespace orvo {

// "not_found", "quota_exceeded", "unavailable", "network" or "io".
std::string CodeForError(const platform::ErrorPtr& error);

// Marks the result failed with the error's code and description, or with "io" and the
// fallback message when there is no error.
void FailWith(WorkResult& result, const platform::ErrorPtr& error, const char* fallbackMessage);

}  // namespace orvo
