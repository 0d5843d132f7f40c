// The replace-selection command: a guarded replacement of the captured selection,
// confirmed by reading the input back, with one fallback write method.
#pragma once

#include <string>

#include "helper_error.h"
#include "platform/platform.h"
#include "replace_arguments.h"
#include "reply_records.h"

namespace selection_helper {

// True exactly for the bundle identifier whose inputs take a whole-value write first.
bool shouldPreferValueReplacement(const std::u16string& bundleId);

Result<ReplaceResponse> replaceSelection(Platform& platform, const ArgumentMap& arguments);

}  // namespace selection_helper
