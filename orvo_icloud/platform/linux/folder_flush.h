// Shared flushes of a folder: writers that renamed into one folder at about the same time
// need its entries on disc before they report success, and one fsync made after all
// their renames does that for all of them (group commit).
#pragma once

namespace orvo::platform::linux_impl {

// Returns once a flush of the folder open at `folder` that began after this call began
// has succeeded (made by this caller or by another writer into the same folder), or with
// the errno value of this caller's own failed fsync. A flush that fails is never taken as
// covering anyone: each writer it would have covered flushes again itself.
int FlushFolderShared(int folder);

}  // namespace orvo::platform::linux_impl
