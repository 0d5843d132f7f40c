// The cloud folder on disc as the agent changes it: walking the served folders, the
// sync-state attributes, placeholders, setting a written file aside, the account's
// ".identity" and the agent's own small state file. Every change to an item is made
// holding that item's exclusive lock of the addon's lock protocol, and only when the
// item is still the one the agent looked at, so a write that came in between is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../result.h"

namespace orvo::sync {

// One regular file of a served folder, or one placeholder.
struct DiskFile {
  std::string name;  // relative to the folder, "/"-separated; a placeholder's is the name it stands for
  bool placeholder = false;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::uint64_t inode = 0;
  bool downloadRequested = false;
  std::optional<std::string> status;
  std::optional<std::string> uploaded;
  std::optional<std::string> uploadError;
};

// What the agent wants an item's attributes to say. Absent values are removed.
struct SyncState {
  std::optional<std::string> status;  // "downloaded" or "not-downloaded"; absent means current
  bool uploaded = false;
  std::optional<std::int64_t> uploadError;
  bool clearDownloadRequest = false;
};

inline bool SameFile(const DiskFile& a, const DiskFile& b) {
  return a.inode == b.inode && a.size == b.size && a.mtimeNs == b.mtimeNs;
}

class CloudFiles {
 public:
  virtual ~CloudFiles() = default;

  virtual std::optional<std::string> CloudRoot() = 0;
  // The regular files and placeholders below `folder`, with their attributes. Syncthing's
  // own files and the lock protocol's temporary files are left out.
  virtual std::vector<DiskFile> Walk(const std::string& folder) = 0;
  // The real file (not its placeholder) at `folder/name`, when it is a regular file.
  virtual std::optional<DiskFile> Stat(const std::string& folder, const std::string& name) = 0;
  // The placeholder of `folder/name`, when there is one.
  virtual std::optional<DiskFile> StatPlaceholder(const std::string& folder, const std::string& name) = 0;

  // Whether `name` can be evicted as far as names go, before anything changes: its
  // placeholder's and set-aside file's names fit the file system, and no file that is not
  // the agent's stands under either (a user's file of that name is a document).
  virtual Status CanEvict(const std::string& folder, const std::string& name) = 0;
  // Sets the real file's attributes, when it is still `expected`.
  virtual Status Apply(const std::string& folder, const DiskFile& expected, const SyncState& state) = 0;
  // Holding the exclusive locks of the file and of the folder's ignore list: when the
  // file is still `expected`, runs `whileLocked` (the ignore line is still in and taken
  // up), then puts the placeholder in place, looks at the file once more and deletes it.
  // A placeholder or set-aside file is the agent's only when it made it: a user's file
  // under such a name is never taken for one, deleted or renamed.
  virtual Status Evict(const std::string& folder, const DiskFile& expected,
                       const std::function<Status()>& whileLocked) = 0;
  // Makes the placeholder of a cloud-only file, unless a real file stands there.
  virtual Status MakePlaceholder(const std::string& folder, const std::string& name) = 0;
  // Removes the placeholder; `onlyBesideRealFile`: only when the real file is there.
  virtual Status RemovePlaceholder(const std::string& folder, const std::string& name,
                                   bool onlyBesideRealFile) = 0;

  // A file written over a placeholder waits under ".<name>.orvo-pending" while the
  // version it replaces is fetched, so the write becomes a successor of that version.
  // Holding the same two locks, and only while `stillEvicted` says the exact line is still
  // there (a file Syncthing does not ignore must never go missing: that is a deletion);
  // `*moved` says whether it was set aside. The placeholder stands in for it meanwhile.
  virtual Status SetAside(const std::string& folder, const DiskFile& expected,
                          const std::function<bool()>& stillEvicted, bool* moved) = 0;
  virtual std::optional<DiskFile> StatAside(const std::string& folder, const std::string& name) = 0;
  // Every name with a file set aside.
  virtual std::vector<std::string> AsideNames(const std::string& folder) = 0;
  // Puts the set-aside file back at the name, replacing whatever is there (the fetched
  // version), or drops it when its bytes equal that version's; `*dropped` says which.
  // `fetched` is the file the agent looked at there (nothing: no file): when the name
  // holds anything else by now (Syncthing brought a newer version meanwhile), nothing is
  // done and the failure says so, so that version is never replaced unseen.
  virtual Status Restore(const std::string& folder, const std::string& name, const std::optional<DiskFile>& fetched,
                         bool* dropped) = 0;
  // Keeps the set-aside file as `copyName` (a new file beside the fetched version, which
  // stays), or drops it when its bytes equal that version's; `*dropped` says which. For a
  // write made over a version it never saw: both survive. `fetched` as for Restore.
  virtual Status KeepAsideAs(const std::string& folder, const std::string& name, const std::string& copyName,
                             const DiskFile& fetched, bool* dropped) = 0;

  // Runs `body` holding the exclusive lock of the folder's ".stignore", so the daemon and
  // an eviction never change the ignore list over each other.
  virtual Status WithIgnoreLock(const std::string& folder, const std::function<Status()>& body) = 0;

  // The account: "<root>/.identity", written atomically, or removed.
  virtual std::optional<std::string> ReadIdentity() = 0;
  virtual Status WriteIdentity(const std::string& bytes) = 0;
  virtual Status RemoveIdentity() = 0;

  // The agent's own remembered state (one small file).
  virtual std::optional<std::string> LoadState() = 0;
  virtual Status SaveState(const std::string& bytes) = 0;
};

}  // namespace orvo::sync
