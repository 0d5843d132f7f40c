// Item operations on the local file system: existence, folders, copy, move, replace,
// remove, whole-file read, atomic write, reading handles.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "../platform.h"

namespace orvo::platform::linux_impl {

bool ItemExists(const std::string& path);  // the item itself, links not followed
Outcome CreateDirectoryWithAncestors(const std::string& path);
Outcome CopyItem(const std::string& from, const std::string& to);
Outcome MoveItem(const std::string& from, const std::string& to);
Outcome ReplaceItem(const std::string& original, const std::string& replacement);
Outcome RemoveItem(const std::string& path);
DataResult ReadWholeFile(const std::string& path);
// Call only while holding the exclusive coordination lock of `path`: it first removes the
// temporary file that a killed writer of this target left beside it.
Outcome WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);
// Removes the temporary file a killed writer of `path` left beside it (a regular file
// under the target's temporary name); call only while holding the target's exclusive
// coordination lock.
void RemoveWriteLeftover(const std::string& path);
// The target's own part of its temporary name, which is "." + this part + ".orvo-tmp":
// the name, or for a name too long for that to fit, its beginning and a digest of the
// whole.
std::string TemporaryStem(const std::string& name);
OpenResult OpenFileForReading(const std::string& path);

}  // namespace orvo::platform::linux_impl
