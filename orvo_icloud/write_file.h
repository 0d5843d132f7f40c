// Making a missing parent folder, shared by writeFile and copyFile.
#pragma once

#include <string>

#include "work_frame.h"

namespace orvo {

// Creates the folder the item lives in, with its ancestors. On failure the result is
// failed and false is returned.
bool EnsureParentDirectory(const std::string& url, WorkResult& result);

}  // namespace orvo
