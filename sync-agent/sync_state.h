// From what Syncthing knows of a file and what the agent remembers to the attributes the
// addon reads. The rules:
// - uploaded: the file's current local version is held by another device: the local
//   version is the global one, the file on disc is what was indexed, and another device
//   holds it (see HeldElsewhere). A device that merely needs nothing (it may ignore the
//   file) is no proof.
// - status: "downloaded" while a newer version is to be pulled, otherwise current.
// - upload error: this device's own error for the file, out of space as 640.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloud_files.h"
#include "platform/syncthing.h"

namespace orvo::sync {

// What the agent saw last for a file: which bytes on disc (inode, size, time), which
// index version they were, and whether another device held that version.
struct Remembered {
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::string version;
  bool uploaded = false;
};

std::string VersionKey(const std::vector<std::string>& version);

// Whether a device other than this one holds the file's global version. A connected
// device answers for itself: one that holds it now counts (this device, under its own id
// or Syncthing's stand-in id, never does). A version the agent saw held before counts
// only while no peer of the folder is connected: a connected peer that does not list
// itself may have dropped it since (evicted it), and then nobody else may hold it.
// `peerConnected`: some other device of the folder is connected now. An eviction passes
// `seenHeldBefore` false: it deletes, so it takes only a device's word of now.
bool HeldElsewhere(const FileInfo& info, const std::string& myId, bool peerConnected, bool seenHeldBefore);

// Whether a device connected now holds `version` (a VersionKey) as the global version:
// what deleting a local copy rests on, whoever deletes it. `orLaterEdit`: a global
// version that is an edit made on top of `version` (it has every counter of it, and
// more) counts too; the copy of `version` then holds nothing that is not in it.
bool HeldNowElsewhere(const FileInfo& info, const std::string& version, const std::string& myId,
                      bool orLaterEdit = false);

struct Decision {
  SyncState state;
  bool needsScan = false;  // the file on disc is newer than the index: ask for a scan
  Remembered remembered;
};

// `info` is nothing when Syncthing has no entry for the file yet.
Decision Decide(const DiskFile& disk, const std::optional<FileInfo>& info,
                const std::optional<Remembered>& before, const std::string& myId, bool peerConnected,
                const std::optional<std::int64_t>& uploadError);

// Cocoa-domain code of one of this device's folder errors: 640 for a full disc, else
// 4355 (the file could not be synced; the addon reports it as "network").
std::int64_t UploadErrorCode(const std::string& message);

// Whether the attributes on disc already say what `state` says.
bool AttributesMatch(const DiskFile& disk, const SyncState& state);

}  // namespace orvo::sync
