// Splitting and joining paths the way file URLs do.
#pragma once

#include <string>
#include <string_view>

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

// The hidden names writes and copies stage new content under, beside the item: "." + the
// item's name + the suffix. A name too long for that to fit in one file name is cut short
// and ends in "~" and 16 hex digits of the SHA-256 of the whole name, so every item has
// staging names of its own.
inline constexpr std::string_view kWriteStagingSuffix = ".orvo-tmp";
inline constexpr std::string_view kCopyStagingSuffix = ".orvo-copy";
std::string StagingName(const std::string& name, std::string_view suffix);
std::string StagingPath(const std::string& path, std::string_view suffix);
// Whether `name` has the form of a staging name. Such names are kept for staging: no
// write or copy makes a document under one, so whatever is found there is some item's
// staging file, never a document.
bool IsStagingName(const std::string& name);

}  // namespace orvo
