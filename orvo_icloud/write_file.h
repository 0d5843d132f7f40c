// What writeFile and copyFile share about the item they make: its parent folder, its name.
#pragma once

#include <string>

#include "work_frame.h"

namespace orvo {

// Creates the folder the item lives in, with its ancestors. On failure the result is
// failed and false is returned.
bool EnsureParentDirectory(const std::string& url, WorkResult& result);
// Fails the result, and returns true, when the item's name is a staging name: such names
// hold only in-flight staging files, which writes of other items clear away.
bool RefuseStagingName(const std::string& url, WorkResult& result);

}  // namespace orvo
