#include "fake_syncthing.h"

#include <algorithm>

#include "ignore_lines.h"

namespace orvo::sync::testing {

FolderConfig& FakeSyncthing::AddFolder(const std::string& id, const std::string& path,
                                       std::vector<std::string> devices) {
  folders.push_back({id, path, "sendreceive", std::move(devices), 10, false});
  return folders.back();
}

FileInfo& FakeSyncthing::Indexed(const std::string& folder, const std::string& name, std::int64_t size,
                                 std::int64_t mtimeNs, std::vector<std::string> version,
                                 std::optional<std::vector<std::string>> availability) {
  FileInfo& info = index[folder][name];
  info.local = {version, false, false, false, false, size, mtimeNs};
  info.global = info.local;
  info.availability = std::move(availability);
  return info;
}

bool FakeSyncthing::Evicted(const std::string& folder, const std::string& name) const {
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
  ++fileCalls;
  if (onFile) onFile(folder, name);
  auto& files = index[folder];
  auto it = files.find(name);
  if (it == files.end()) return std::optional<FileInfo>();
  return std::optional<FileInfo>(it->second);
}

Result<std::set<std::string>> FakeSyncthing::GlobalFiles(const std::string& folder) {
  if (down) return Failure{"connection refused"};
  std::set<std::string> names;
  for (const auto& [name, info] : index[folder]) {
    if (!info.global.deleted && !info.global.version.empty()) names.insert(name);
  }
  return names;
}

Result<std::set<std::string>> FakeSyncthing::Needed(const std::string& folder) {
  if (down) return Failure{"connection refused"};
  return needed[folder];
}

Result<std::set<std::string>> FakeSyncthing::RemoteNeeded(const std::string& folder, const std::string& device) {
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
  ++setIgnoresCalls;
  ignores[folder] = lines;
  if (onIgnoresSet) onIgnoresSet(folder);
  return Status::Ok();
}

Status FakeSyncthing::Scan(const std::string& folder, const std::string& sub) {
  if (down) return Status::Fail("connection refused");
  scans.emplace_back(folder, sub);
  return Status::Ok();
}

Result<std::vector<FolderError>> FakeSyncthing::Errors(const std::string& folder) {
  if (down) return Failure{"connection refused"};
  return errors[folder];
}

Result<std::vector<Event>> FakeSyncthing::Events(std::int64_t, int) {
  if (down || events.empty()) return Failure{"connection refused"};
  Result<std::vector<Event>> next = events.front();
  events.pop_front();
  return next;
}

}  // namespace orvo::sync::testing
