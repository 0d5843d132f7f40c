// Splitting and joining paths the way file URLs do.
#pragma once

#include <string>

namespace orvo {

// "report.txt" for "/docs/report.txt" (trailing separators ignored).
std::string LastPathComponent(const std::string& path);
// "/docs" for "/docs/report.txt", "/" for "/a", "." for "a".
std::string DeletingLastPathComponent(const std::string& path);
// Joins with exactly one separator.
std::string AppendingPathComponent(const std::string& dir, const std::string& name);

}  // namespace orvo
