// The recursive walk of a folder with the attributes of each item.
#pragma once

#include <functional>
#include <string>

#include "../platform.h"

namespace orvo::platform::linux_impl {

// Every item below `dir` but the folders themselves, which are entered (hidden ones
// too) and not reported: what lies in a folder comes before the folder's later entries.
// Links are not followed and unreadable folders are skipped. One statx per item; the
// extended attributes are read for cloud items only. The walk keeps its place on the
// heap, so any depth takes the same native stack and a bounded number of descriptors.
void WalkTree(const std::string& dir, const std::function<void(WalkItem&&)>& visit);

// The six attributes of one item.
ItemAttributes AttributesOf(const std::string& path);

}  // namespace orvo::platform::linux_impl
