// What `orvo-sync-agent status` shows: the other devices, every served folder with what
// is not uploaded yet, cloud-only, in conflict or failing, and the agent's own health.
// Gathered from Syncthing and the disc; shown as a short table or as JSON for the app.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/agent_health.h"
#include "platform/cloud_files.h"
#include "platform/syncthing.h"

namespace orvo::sync {

struct DeviceReport {
  std::string id;
  std::string name;
  bool connected = false;
  std::string address;
  std::optional<std::int64_t> lastSeenNs;
};

struct FolderReport {
  std::string id;
  std::string path;
  std::string state;  // Syncthing's, or "unknown" when it could not be asked
  std::vector<std::string> sharedWith;  // other devices
  std::size_t notUploaded = 0;
  std::size_t cloudOnly = 0;
  std::size_t conflictCopies = 0;
  std::vector<FolderError> errors;  // a folder-wide error has an empty path
};

struct StatusReport {
  std::string myId;
  std::string syncthingError;  // empty while Syncthing answers
  std::vector<DeviceReport> devices;
  std::vector<FolderReport> folders;
  AgentHealth agent;
};

// `cloudRoot`: the cloud root, or nothing when no folder for it can be named.
StatusReport GatherStatus(Syncthing& syncthing, CloudFiles& files, const std::optional<std::string>& cloudRoot,
                          AgentHealth agent);
nlohmann::json StatusJson(const StatusReport& report);
std::string StatusTable(const StatusReport& report);

// Nanoseconds since the epoch as RFC 3339 in UTC, to the second.
std::string UtcTime(std::int64_t ns);

}  // namespace orvo::sync
