// The cloud folder on a Linux disc: extended attributes, placeholders and the account
// file, each change under the addon's lock protocol (its own implementation, linked).
#pragma once

#include <string>

#include "../cloud_files.h"

namespace orvo::sync {

// Implements CloudFiles for Linux. The only data member it declares is the state file path.
class LinuxCloudFiles : public CloudFiles {
 public:
  // `stateFile`: where the agent keeps what it remembers.
  explicit LinuxCloudFiles(std::string stateFile) : stateFile_(std::move(stateFile)) {}

  std::optional<std::string> CloudRoot() override;
  std::vector<DiskFile> Walk(const std::string& folder) override;
  std::optional<DiskFile> Stat(const std::string& folder, const std::string& name) override;
  std::optional<DiskFile> StatPlaceholder(const std::string& folder, const std::string& name) override;
  Status CanEvict(const std::string& folder, const std::string& name) override;
  Status Apply(const std::string& folder, const DiskFile& expected, const SyncState& state) override;
  // The caller supplies `whileLocked`, and Evict's Status comes back alongside that callback's own
  // Status type.
  Status Evict(const std::string& folder, const DiskFile& expected,
               const std::function<Status()>& whileLocked) override;
  Status MakePlaceholder(const std::string& folder, const std::string& name) override;
  Status RemovePlaceholder(const std::string& folder, const std::string& name, bool onlyBesideRealFile) override;
  // `moved` is an out-parameter. `stillEvicted` is a predicate the caller supplies.
  Status SetAside(const std::string& folder, const DiskFile& expected, const std::function<bool()>& stillEvicted,
                  bool* moved) override;
  std::optional<DiskFile> StatAside(const std::string& folder, const std::string& name) override;
  std::vector<std::string> AsideNames(const std::string& folder) override;
  // `fetched` may be empty, and `dropped` is an out-parameter.
  Status Restore(const std::string& folder, const std::string& name, const std::optional<DiskFile>& fetched,
                 bool* dropped) override;
  Status KeepAsideAs(const std::string& folder, const std::string& name, const std::string& copyName,
                     const DiskFile& fetched, bool* dropped) override;
  Status WithIgnoreLock(const std::string& folder, const std::function<Status()>& body) override;
  // Together with WriteIdentity and RemoveIdentity, this handles the account file that the header
  // names. A read gives nothing when there is no identity.
  std::optional<std::string> ReadIdentity() override;
  Status WriteIdentity(const std::string& bytes) override;
  Status RemoveIdentity() override;
  // Returns optional bytes, which is the form ParseMemory accepts. Nothing there yields an empty
  // Memory.
  std::optional<std::string> LoadState() override;
  // Takes the same kind of byte string that SerialiseMemory produces.
  Status SaveState(const std::string& bytes) override;

 private:
  // The constructor moves this in from its argument.
  std::string stateFile_;
};

// $XDG_STATE_HOME/orvo-sync-agent/state.json, else under ~/.local/state.
std::optional<std::string> DefaultStateFile();

}  // namespace orvo::sync
