// Syncthing as the agent sees it: its REST interface (configuration, the index of each
// folder, ignores, scans, events), with every reply already turned into plain values.
// The Linux implementation talks HTTP to the running Syncthing; the unit tests script a
// fake behind the same interface.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../result.h"

namespace orvo::sync {

struct FolderConfig {
  std::string id;
  std::string path;
  std::string type;                  // sendreceive, sendonly, receiveonly, receiveencrypted
  std::vector<std::string> devices;  // every device the folder is shared with, this one too
  int maxConflicts = 0;
  bool paused = false;
};

// One side (local or global) of a file's index entry.
struct IndexEntry {
  std::vector<std::string> version;  // "SHORTID:counter", as Syncthing orders them
  bool deleted = false;
  bool ignored = false;
  bool invalid = false;
  bool directory = false;
  std::int64_t size = 0;
  std::optional<std::int64_t> modifiedNs;  // nanoseconds since the epoch
};

struct FileInfo {
  IndexEntry local;
  IndexEntry global;
  // Devices connected now that hold the global version; nothing when Syncthing says null
  // (no device connected holds it, or none is connected at all).
  std::optional<std::vector<std::string>> availability;
};

// A per-file problem of this device's folder (as /rest/folder/errors lists them).
struct FolderError {
  std::string path;
  std::string message;
};

// A folder as Syncthing reports it now (/rest/db/status).
struct FolderStatus {
  std::string state;  // idle, scanning, syncing, error, ...
  std::string error;  // why the folder stopped, when it did
  std::int64_t needItems = 0;
  std::int64_t needBytes = 0;
  std::int64_t globalItems = 0;
  std::int64_t globalBytes = 0;
};

// How far another device is with a folder (/rest/db/completion).
struct Completion {
  double percent = 0;
  std::int64_t needItems = 0;
  std::int64_t needBytes = 0;
  // "valid" once that device's index of the folder has arrived; empty when this
  // Syncthing does not say.
  std::string remoteState;
};

// What Syncthing knows of another device: connected now, and when it was last seen.
struct PeerState {
  bool connected = false;
  std::string address;                     // the connection's remote address, when connected
  std::optional<std::int64_t> lastSeenNs;  // nanoseconds since the epoch; none when never seen
};

struct Event {
  std::int64_t id = 0;
  std::string type;
  nlohmann::json data;
};

class Syncthing {
 public:
  virtual ~Syncthing() = default;
  virtual Result<std::string> MyDeviceId() = 0;
  virtual Result<std::vector<FolderConfig>> Folders() = 0;
  // Ids of the devices connected to this one now.
  virtual Result<std::set<std::string>> ConnectedDevices() = 0;
  // Nothing (and no failure) when the folder's index has no entry of that name.
  virtual Result<std::optional<FileInfo>> File(const std::string& folder, const std::string& name) = 0;
  // Names of the files (not folders) in the folder's global index, deleted ones left out.
  virtual Result<std::set<std::string>> GlobalFiles(const std::string& folder) = 0;
  // Names of the files this device still has to pull.
  virtual Result<std::set<std::string>> Needed(const std::string& folder) = 0;
  // Names of the files `device` still has to pull, as its last index (kept also while it
  // is offline) tells: it does not hold their current version.
  virtual Result<std::set<std::string>> RemoteNeeded(const std::string& folder, const std::string& device) = 0;
  virtual Result<std::vector<std::string>> Ignores(const std::string& folder) = 0;
  virtual Status SetIgnores(const std::string& folder, const std::vector<std::string>& lines) = 0;
  virtual Status Scan(const std::string& folder, const std::string& sub) = 0;
  virtual Result<std::vector<FolderError>> Errors(const std::string& folder) = 0;
  // Waits up to `timeoutSeconds` for events after `since`.
  virtual Result<std::vector<Event>> Events(std::int64_t since, int timeoutSeconds) = 0;

  // Configuration as Syncthing's own JSON objects, so that settings the agent does not
  // know of survive a change. Each Put saves at once.
  virtual Result<nlohmann::json> DeviceConfigs() = 0;      // the array of /rest/config/devices
  virtual Result<nlohmann::json> FolderConfigJson() = 0;   // the array of /rest/config/folders
  virtual Result<nlohmann::json> Defaults(const std::string& kind) = 0;  // "folder" or "device"
  virtual Status PutDevice(const nlohmann::json& device) = 0;
  virtual Status PutFolder(const nlohmann::json& folder) = 0;
  virtual Status RemoveDevice(const std::string& id) = 0;
  // Every device Syncthing knows (this one too, never connected), with when it was last seen.
  virtual Result<std::map<std::string, PeerState>> Peers() = 0;
  virtual Result<FolderStatus> FolderState(const std::string& folder) = 0;
  virtual Result<Completion> RemoteCompletion(const std::string& folder, const std::string& device) = 0;
};

}  // namespace orvo::sync
