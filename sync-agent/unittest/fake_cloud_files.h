// The cloud folder in memory: files by absolute path (placeholders and set-aside files
// under their hidden names), their attributes, the account file and the state file,
// with a log of every change so the tests can check what happened and in which order.
#pragma once

#include <functional>
#include <map>

#include "platform/cloud_files.h"

namespace orvo::sync::testing {

struct FakeFile {
  std::string bytes;
  std::uint64_t inode = 0;
  std::int64_t mtimeNs = 0;
  std::map<std::string, std::string> attributes;  // "status", "uploaded", "upload-error", "download-requested"
};

class FakeCloudFiles : public CloudFiles {
 public:
  std::string root = "/home/u/.local/share/CloudDocuments";
  std::map<std::string, FakeFile> files;
  std::optional<std::string> identity;
  std::optional<std::string> state;
  std::vector<std::string> changes;  // "evict NAME", "aside NAME", "restore NAME", ...
  int locksTaken = 0;
  bool ignoreListIsLink = false;
  bool fileLockHeld = false;  // while a change holds a file's exclusive lock
  // Runs inside an eviction's locked step after the placeholder is made, before the copy
  // is looked at the last time and deleted.
  std::function<void()> onEvictStep;

  // A write as the addon makes it: a new file (new inode, no attributes).
  FakeFile& Write(const std::string& folder, const std::string& name, const std::string& bytes);
  FakeFile* Find(const std::string& folder, const std::string& name);
  FakeFile* FindPlaceholder(const std::string& folder, const std::string& name);
  FakeFile* FindAside(const std::string& folder, const std::string& name);
  // A placeholder as the agent makes it (marked as its own).
  FakeFile NewPlaceholder();
  static std::string PlaceholderPath(const std::string& folder, const std::string& name);
  static std::string AsidePath(const std::string& folder, const std::string& name);

  std::optional<std::string> CloudRoot() override { return root; }
  std::vector<DiskFile> Walk(const std::string& folder) override;
  std::optional<DiskFile> Stat(const std::string& folder, const std::string& name) override;
  std::optional<DiskFile> StatPlaceholder(const std::string& folder, const std::string& name) override;
  Status CanEvict(const std::string& folder, const std::string& name) override;
  Status Apply(const std::string& folder, const DiskFile& expected, const SyncState& state) override;
  Status Evict(const std::string& folder, const DiskFile& expected,
               const std::function<Status()>& whileLocked) override;
  Status MakePlaceholder(const std::string& folder, const std::string& name) override;
  Status RemovePlaceholder(const std::string& folder, const std::string& name, bool onlyBesideRealFile) override;
  Status SetAside(const std::string& folder, const DiskFile& expected, const std::function<bool()>& stillEvicted,
                  bool* moved) override;
  std::optional<DiskFile> StatAside(const std::string& folder, const std::string& name) override;
  std::vector<std::string> AsideNames(const std::string& folder) override;
  Status Restore(const std::string& folder, const std::string& name, const std::optional<DiskFile>& fetched,
                 bool* dropped) override;
  Status KeepAsideAs(const std::string& folder, const std::string& name, const std::string& copyName,
                     const DiskFile& fetched, bool* dropped) override;
  Status WithIgnoreLock(const std::string& folder, const std::function<Status()>& body) override;
  std::optional<std::string> ReadIdentity() override { return identity; }
  Status WriteIdentity(const std::string& bytes) override;
  Status RemoveIdentity() override;
  std::optional<std::string> LoadState() override { return state; }
  Status SaveState(const std::string& bytes) override;

 private:
  std::uint64_t nextInode_ = 100;
  std::int64_t clock_ = 1'700'000'000'000'000'000;
};

}  // namespace orvo::sync::testing
