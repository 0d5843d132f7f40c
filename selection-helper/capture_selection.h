// The capture-selection command: the selected text of the focused input and
// everything needed to find that input again.
#pragma once

#include "helper_error.h"
#include "platform/platform.h"
#include "reply_records.h"

namespace selection_helper {

Result<CaptureResponse> captureSelection(Platform& platform);

}  // namespace selection_helper
