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

// The path with "." components dropped, each ".." taking away the component before it,
// repeated and trailing separators gone, as a standardised file URL's path is: "/d/." is
// "/d", "/d/x/.." is "/d", "/.." is "/". Done on the spelling alone, so a ".." after a
// link goes back to the folder the link is in, never beside the link's target. Only a
// relative path can keep ".." components, at its start.
std::string StandardizedPath(const std::string& path);

// The hidden cloud-only placeholder of an item: ".<name>.icloud" in the item's folder.
std::string PlaceholderPath(const std::string& path);

}  // namespace orvo
