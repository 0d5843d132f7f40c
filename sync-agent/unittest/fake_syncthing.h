// A scripted Syncthing: an in-memory index per folder, ignore lists, errors and events,
// every call able to fail, and a record of the scans and ignore lists asked for.
#pragma once

#include <deque>
#include <functional>
#include <map>

#include "platform/syncthing.h"

namespace orvo::sync::testing {

class FakeSyncthing : public Syncthing {
 public:
  std::string myId = "ME";
  bool down = false;  // every call fails, as with Syncthing stopped
  std::vector<FolderConfig> folders;
  std::set<std::string> connected;  // devices connected now
  std::map<std::string, std::map<std::string, FileInfo>> index;  // folder -> name -> entry
  std::map<std::string, std::set<std::string>> needed;
  std::map<std::string, std::map<std::string, std::set<std::string>>> remoteNeeded;  // folder -> device -> names
  bool remoteNeededFails = false;
  std::map<std::string, std::vector<std::string>> ignores;
  std::map<std::string, std::vector<FolderError>> errors;
  std::deque<Result<std::vector<Event>>> events;
  // Called after an ignore list is set (Syncthing takes the lines up with a scan).
  std::function<void(const std::string& folder)> onIgnoresSet;
  // Called as a file's entry is asked for, before the answer is read.
  std::function<void(const std::string& folder, const std::string& name)> onFile;

  // Configuration as Syncthing's JSON: devices, and every folder's settings beyond the
  // plain ones (Folders() and FolderConfigJson() agree; a PutFolder updates both).
  nlohmann::json deviceConfigs = nlohmann::json::array();
  std::map<std::string, nlohmann::json> folderSettings;  // folder id -> its whole object
  std::map<std::string, nlohmann::json> defaults;        // "folder"/"device" -> object
  std::map<std::string, PeerState> peers;
  std::map<std::string, FolderStatus> folderStatus;
  std::map<std::string, std::map<std::string, Completion>> completion;  // folder -> device
  int configChanges = 0;  // PutDevice, PutFolder and RemoveDevice calls
  // Called after a folder is saved: another program's change made at the same moment.
  std::function<void(const std::string& folder)> onFolderPut;

  std::vector<std::pair<std::string, std::string>> scans;  // folder, sub
  int setIgnoresCalls = 0;
  int fileCalls = 0;
  int remoteNeededCalls = 0;

  // Helpers for scripting.
  FolderConfig& AddFolder(const std::string& id, const std::string& path, std::vector<std::string> devices);
  // Index entry whose local and global version is `version`, as of the file's size and time.
  FileInfo& Indexed(const std::string& folder, const std::string& name, std::int64_t size, std::int64_t mtimeNs,
                    std::vector<std::string> version, std::optional<std::vector<std::string>> availability);
  bool Evicted(const std::string& folder, const std::string& name) const;

  Result<std::string> MyDeviceId() override;
  Result<std::vector<FolderConfig>> Folders() override;
  Result<std::set<std::string>> ConnectedDevices() override;
  Result<std::optional<FileInfo>> File(const std::string& folder, const std::string& name) override;
  Result<std::set<std::string>> GlobalFiles(const std::string& folder) override;
  Result<std::set<std::string>> Needed(const std::string& folder) override;
  Result<std::set<std::string>> RemoteNeeded(const std::string& folder, const std::string& device) override;
  Result<std::vector<std::string>> Ignores(const std::string& folder) override;
  Status SetIgnores(const std::string& folder, const std::vector<std::string>& lines) override;
  Status Scan(const std::string& folder, const std::string& sub) override;
  Result<std::vector<FolderError>> Errors(const std::string& folder) override;
  Result<std::vector<Event>> Events(std::int64_t since, int timeoutSeconds) override;
  Result<nlohmann::json> DeviceConfigs() override;
  Result<nlohmann::json> FolderConfigJson() override;
  Result<nlohmann::json> Defaults(const std::string& kind) override;
  Status PutDevice(const nlohmann::json& device) override;
  Status PutFolder(const nlohmann::json& folder) override;
  Status RemoveDevice(const std::string& id) override;
  Result<std::map<std::string, PeerState>> Peers() override;
  Result<FolderStatus> FolderState(const std::string& folder) override;
  Result<Completion> RemoteCompletion(const std::string& folder, const std::string& device) override;
};

}  // namespace orvo::sync::testing
