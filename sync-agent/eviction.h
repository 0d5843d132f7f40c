// `orvo-sync-agent evict PATH`: frees the local copy of a file another device holds.
// Order matters: the exact ignore line first, then wait until Syncthing treats the file
// as ignored, and only then delete the local copy (deleting first would send the
// deletion to every device). Every check comes before the line; the wait holds no lock
// of the file; the placeholder is made and the copy deleted in one step under the file's
// exclusive lock, and only if the file is still the one checked. A failure anywhere
// takes the line out again and leaves the file as it was.
#pragma once

#include <functional>
#include <string>

#include "platform/cloud_files.h"
#include "platform/syncthing.h"
#include "result.h"

namespace orvo::sync {

// `pause` waits a little and says whether to keep waiting (false once the bound is
// reached; the caller bounds the whole eviction). Already evicted is success.
Status EvictFile(Syncthing& syncthing, CloudFiles& files, const std::string& path,
                 const std::function<bool()>& pause);

}  // namespace orvo::sync
