// The recursive walk of a folder with the attributes of each item.
#pragma once

#include <functional>
#include <string>

#include "../platform.h"

namespace orvo::platform::linux_impl {

// Every item below `dir` in pre-order (a folder, then what it holds), hidden items
// entered, links not followed, unreadable folders skipped. One statx per item; the
// extended attributes are read for cloud items only.
void WalkTree(const std::string& dir, const std::function<void(WalkItem&&)>& visit);

// The six attributes of one item.
ItemAttributes AttributesOf(const std::string& path);

}  // namespace orvo::platform::linux_impl
