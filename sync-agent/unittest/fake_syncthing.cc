/*
 * Stands in for Syncthing in tests: every override first answers "connection refused" when `down`
 * is set, and otherwise reads or writes the public fields a test scripted. Tests fill those
 * fields, directly or through AddFolder and Indexed, run the code under test against this object,
 * then inspect the counters, the recorded scans and the stored configuration. Folder configuration
 * is kept twice, as parsed FolderConfig entries and as whole JSON objects in folderSettings;
 * PutFolder writes both and FolderConfigJson merges them back into one list. The onFile,
 * onIgnoresSet and onFolderPut hooks run partway through a call, so a test can make a change that
 * lands while the agent is acting.
 */
#include "fake_syncthing.h"

#include <algorithm>

#include "ignore_lines.h"
#include "syncthing_json.h"

namespace orvo::sync::testing {

// New folders are send-receive, keep up to 10 conflicts and are not paused. The returned reference
// lasts only until the next folder is added, because push_back may move the vector's storage.
FolderConfig& FakeSyncthing::AddFolder(const std::string& id, const std::string& path,
                                       std::vector<std::string> devices) {
  folders.push_back({id, path, "sendreceive", std::move(devices), 10, false});
  return folders.back();
}

FileInfo& FakeSyncthing::Indexed(const std::string& folder, const std::string& name, std::int64_t size,
                                 std::int64_t mtimeNs, std::vector<std::string> version,
                                 std::optional<std::vector<std::string>> availability) {
  // operator[] makes the entry if it is missing, and replaces every field of one that exists.
  FileInfo& info = index[folder][name];
  info.local = {version, false, false, false, false, size, mtimeNs};
  // Global is a copy of local, so the file reads as in sync; with a non-empty version it also
  // shows in GlobalFiles.
  info.global = info.local;
  info.availability = std::move(availability);
  return info;
}

bool FakeSyncthing::Evicted(const std::string& folder, const std::string& name) const {
  // find rather than operator[], since this is const: a folder with no ignore list has nothing
  // evicted, and none is created.
  auto it = ignores.find(folder);
  return it != ignores.end() && ParseIgnores(it->second).evicted.count(name) > 0;
}

Result<std::string> FakeSyncthing::MyDeviceId() {
  if (down) return Failure{"connection refused"};
  return myId;
}

Result<std::vector<FolderConfig>> FakeSyncthing::Folders() {
  if (down) return Failure{"connection refused"};
  return folders;
}

Result<std::set<std::string>> FakeSyncthing::ConnectedDevices() {
  if (down) return Failure{"connection refused"};
  return connected;
}

Result<std::optional<FileInfo>> FakeSyncthing::File(const std::string& folder, const std::string& name) {
  if (down) return Failure{"connection refused"};
  // Counted before the hook runs and before the lookup, so every call that gets past `down` is
  // counted, whether or not the file exists.
  ++fileCalls;
  // Runs before the index is read, so a change the hook makes to `index` is already in this
  // answer.
  if (onFile) onFile(folder, name);
  // An unknown folder gets an empty map inserted, and a missing name answers an empty optional
  // rather than a failure.
  auto& files = index[folder];
  auto it = files.find(name);
  if (it == files.end()) return std::optional<FileInfo>();
  return std::optional<FileInfo>(it->second);
}

Result<std::set<std::string>> FakeSyncthing::GlobalFiles(const std::string& folder) {
  if (down) return Failure{"connection refused"};
  std::set<std::string> names;
  for (const auto& [name, info] : index[folder]) {
    // Deleted entries and entries with no version are left out, as files that exist nowhere in the
    // cluster.
    if (!info.global.deleted && !info.global.version.empty()) names.insert(name);
  }
  return names;
}

Result<std::set<std::string>> FakeSyncthing::Needed(const std::string& folder) {
  if (down) return Failure{"connection refused"};
  // operator[] gives an empty set for a folder the test never scripted.
  return needed[folder];
}

Result<std::set<std::string>> FakeSyncthing::RemoteNeeded(const std::string& folder, const std::string& device) {
  // remoteNeededFails makes only this call fail; failed calls are not counted in
  // remoteNeededCalls.
  if (down || remoteNeededFails) return Failure{"connection refused"};
  ++remoteNeededCalls;
  return remoteNeeded[folder][device];
}

Result<std::vector<std::string>> FakeSyncthing::Ignores(const std::string& folder) {
  if (down) return Failure{"connection refused"};
  return ignores[folder];
}

Status FakeSyncthing::SetIgnores(const std::string& folder, const std::vector<std::string>& lines) {
  if (down) return Status::Fail("connection refused");
  // Not counted when `down`, so the counter holds only lists that were actually stored.
  ++setIgnoresCalls;
  ignores[folder] = lines;
  // Runs after the lines are stored, so the hook sees the new list, as a scan that takes it up
  // would.
  if (onIgnoresSet) onIgnoresSet(folder);
  return Status::Ok();
}

Status FakeSyncthing::Scan(const std::string& folder, const std::string& sub) {
  if (down) return Status::Fail("connection refused");
  // Kept in call order, so a test can check both which scans were asked for and their sequence.
  scans.emplace_back(folder, sub);
  return Status::Ok();
}

Result<std::vector<FolderError>> FakeSyncthing::Errors(const std::string& folder) {
  if (down) return Failure{"connection refused"};
  return errors[folder];
}

// Both arguments are ignored: each call takes the next scripted result in order. An empty queue
// answers like a failure, so a loop polling for events ends once the script runs out.
Result<std::vector<Event>> FakeSyncthing::Events(std::int64_t, int) {
  if (down || events.empty()) return Failure{"connection refused"};
  Result<std::vector<Event>> next = events.front();
  events.pop_front();
  return next;
}

}  // namespace orvo::sync::testing

namespace orvo::sync::testing {

Result<nlohmann::json> FakeSyncthing::DeviceConfigs() {
  if (down) return Failure{"connection refused"};
  return deviceConfigs;
}

Result<nlohmann::json> FakeSyncthing::FolderConfigJson() {
  if (down) return Failure{"connection refused"};
  nlohmann::json list = nlohmann::json::array();
  for (const FolderConfig& folder : folders) {
    // Starts from the folder's whole saved object, so settings this program does not model
    // survive; the plain fields below are then overwritten from `folders`, so this list and
    // Folders() always agree.
    nlohmann::json object = folderSettings.count(folder.id) ? folderSettings[folder.id] : nlohmann::json::object();
    object["id"] = folder.id;
    object["path"] = folder.path;
    object["type"] = folder.type;
    object["maxConflicts"] = folder.maxConflicts;
    object["paused"] = folder.paused;
    object["devices"] = nlohmann::json::array();
    // Devices are rebuilt as objects holding only deviceID, whatever other member fields the saved
    // object had.
    for (const std::string& device : folder.devices) object["devices"].push_back({{"deviceID", device}});
    list.push_back(object);
  }
  return list;
}

Result<nlohmann::json> FakeSyncthing::Defaults(const std::string& kind) {
  if (down) return Failure{"connection refused"};
  // A kind with no scripted defaults fails with the same 404 wording a real request would report.
  if (!defaults.count(kind)) return Failure{"GET /rest/config/defaults/" + kind + ": HTTP 404"};
  return defaults[kind];
}

Status FakeSyncthing::PutDevice(const nlohmann::json& device) {
  if (down) return Status::Fail("connection refused");
  // Counted on every call that gets past `down`, including one that only rewrites an identical
  // device.
  ++configChanges;
  for (nlohmann::json& known : deviceConfigs) {
    // Matched by deviceID alone: a match is replaced whole, and an unknown id is appended.
    if (JsonString(known, "deviceID") == JsonString(device, "deviceID")) {
      known = device;
      return Status::Ok();
    }
  }
  deviceConfigs.push_back(device);
  return Status::Ok();
}

Status FakeSyncthing::PutFolder(const nlohmann::json& folder) {
  if (down) return Status::Fail("connection refused");
  // Counted before the checks below, so a refused folder still counts as a change attempt.
  ++configChanges;
  // Syncthing refuses a folder shared with a device it does not know.
  for (const nlohmann::json& member : folder["devices"]) {
    const std::string id = JsonString(member, "deviceID");
    // This device's own id is accepted even when it has no entry in deviceConfigs.
    bool known = id == myId;
    for (const nlohmann::json& device : deviceConfigs) known = known || JsonString(device, "deviceID") == id;
    if (!known) return Status::Fail("PUT folder: HTTP 400 unknown device " + id);
  }
  // The object goes through the same parser the real client uses, so the stored FolderConfig
  // matches what Folders() would report for it; anything that does not parse into exactly one
  // folder is refused.
  Result<std::vector<FolderConfig>> parsed = ParseFolders(nlohmann::json::array({folder}).dump(), "/home/fake");
  if (!parsed || parsed->size() != 1) return Status::Fail("PUT folder: HTTP 400 bad folder");
  // The whole object is stored, settings and all, before the parsed folder replaces or joins
  // `folders`.
  folderSettings[folder["id"]] = folder;
  auto known = std::find_if(folders.begin(), folders.end(),
                            [&](const FolderConfig& f) { return f.id == parsed->front().id; });
  if (known != folders.end()) {
    *known = parsed->front();
  } else {
    folders.push_back(parsed->front());
  }
  // Called once both views hold the new folder, so a hook that edits `folders` undoes this save
  // the way a concurrent writer would.
  if (onFolderPut) onFolderPut(parsed->front().id);
  return Status::Ok();
}

Status FakeSyncthing::RemoveDevice(const std::string& id) {
  if (down) return Status::Fail("connection refused");
  // Counted even when no device matches and the call fails.
  ++configChanges;
  for (auto it = deviceConfigs.begin(); it != deviceConfigs.end(); ++it) {
    // Only the first device with this id is erased.
    if (JsonString(*it, "deviceID") == id) {
      deviceConfigs.erase(it);
      return Status::Ok();
    }
  }
  return Status::Fail("DELETE device: HTTP 404");
}

Result<std::map<std::string, PeerState>> FakeSyncthing::Peers() {
  if (down) return Failure{"connection refused"};
  return peers;
}

Result<FolderStatus> FakeSyncthing::FolderState(const std::string& folder) {
  if (down) return Failure{"connection refused"};
  // An unscripted folder answers a default-constructed status rather than a failure.
  return folderStatus[folder];
}

Result<Completion> FakeSyncthing::RemoteCompletion(const std::string& folder, const std::string& device) {
  if (down) return Failure{"connection refused"};
  // Like FolderState, an unscripted folder or device answers a default-constructed value.
  return completion[folder][device];
}

}  // namespace orvo::sync::testing
