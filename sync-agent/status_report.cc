/*
 * Builds the status report and renders it. GatherStatus asks Syncthing for this device's id, then
 * the peers and the device list, then the folders. It stops at the first of these queries that
 * fails, keeping the error and whatever rows it has already filled. With a cloud root, it also
 * walks each served folder on disc to count files. StatusJson and StatusTable only read the
 * finished report, so one gathering serves both outputs.
 */
#include "status_report.h"

#include <algorithm>
#include <ctime>
#include <sstream>

#include "served_folders.h"
#include "syncthing_json.h"

namespace orvo::sync {
namespace {

using nlohmann::json;

bool IsConflictCopy(const std::string& name) {
  // Only the last path part is tested, so a file inside a directory whose name holds the marker is
  // not counted; a name with no '/' is tested whole.
  const std::string leaf = name.substr(name.rfind('/') + 1);
  return leaf.find(".sync-conflict-") != std::string::npos;
}

json OptionalTime(const std::optional<std::int64_t>& ns) { return ns ? json(UtcTime(*ns)) : json(nullptr); }

// Plural(1, "file", "files") gives "1 file", and Plural(0, ...) gives "0 files".
std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

std::string UtcTime(std::int64_t ns) {
  // Division truncates to whole seconds: 1'500'000'000 ns gives "1970-01-01T00:00:01Z", which uses
  // 20 of the 32 bytes.
  const std::time_t seconds = static_cast<std::time_t>(ns / 1'000'000'000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

StatusReport GatherStatus(Syncthing& syncthing, CloudFiles& files, const std::optional<std::string>& cloudRoot,
                          AgentHealth agent) {
  StatusReport report;
  report.agent = std::move(agent);
  // The device id comes first: without it the report holds only the agent's health and the error,
  // and the own-id filtering below would have nothing to compare with.
  Result<std::string> me = syncthing.MyDeviceId();
  if (!me) {
    report.syncthingError = me.error();
    return report;
  }
  report.myId = *me;

  Result<std::map<std::string, PeerState>> peers = syncthing.Peers();
  Result<nlohmann::json> devices = syncthing.DeviceConfigs();
  if (!peers || !devices) {
    // Both are asked before either is checked; when both fail, the peers' error is the one kept.
    report.syncthingError = !peers ? peers.error() : devices.error();
    return report;
  }
  for (const json& device : *devices) {
    const std::string id = JsonString(device, "deviceID");
    // Rows come from the configured devices, not the connections. This device and entries without
    // an id are dropped, and a configured device with no connection entry stays offline with no
    // last-seen time.
    if (id.empty() || id == report.myId) continue;
    DeviceReport row;
    row.id = id;
    row.name = JsonString(device, "name");
    if (auto it = peers->find(id); it != peers->end()) {
      row.connected = it->second.connected;
      row.address = it->second.address;
      row.lastSeenNs = it->second.lastSeenNs;
    }
    report.devices.push_back(std::move(row));
  }

  Result<std::vector<FolderConfig>> folders = syncthing.Folders();
  if (!folders) {
    report.syncthingError = folders.error();
    return report;
  }
  // No cloud root is not a failure: devices are reported, folders stay empty and syncthingError
  // stays empty.
  if (!cloudRoot) return report;
  for (const ServedFolder& served : SelectServed(*folders, *cloudRoot)) {
    FolderReport row;
    row.id = served.config.id;
    row.path = served.path;
    row.state = "unknown";
    for (const std::string& device : served.config.devices) {
      if (device != report.myId) row.sharedWith.push_back(device);
    }
    if (Result<FolderStatus> status = syncthing.FolderState(served.config.id)) {
      // A paused folder shows "paused" whatever Syncthing reports. Its folder-wide error, like a
      // failed state query, gets an empty path.
      row.state = served.config.paused ? "paused" : status->state;
      if (!status->error.empty()) row.errors.push_back({"", status->error});
    } else {
      row.errors.push_back({"", status.error()});
    }
    // A failing error query is dropped silently; the folder's row still appears with what was
    // gathered.
    if (Result<std::vector<FolderError>> errors = syncthing.Errors(served.config.id)) {
      row.errors.insert(row.errors.end(), errors->begin(), errors->end());
    }
    for (const DiskFile& file : files.Walk(served.path)) {
      // A placeholder counts only as cloud-only and is kept out of the other two counts.
      if (file.placeholder) {
        ++row.cloudOnly;
        continue;
      }
      if (IsConflictCopy(file.name)) ++row.conflictCopies;
      // Files directly in a root folder are never counted here; a cloud item counts only when it
      // has no uploaded attribute.
      if (IsCloudItem(served, file.name) && !file.uploaded) ++row.notUploaded;
    }
    report.folders.push_back(std::move(row));
  }
  return report;
}

json StatusJson(const StatusReport& report) {
  json out = json::object();
  // running is derived from the error alone, so a failure in any step of GatherStatus shows
  // Syncthing as not running.
  out["syncthing"] = {{"running", report.syncthingError.empty()}};
  if (!report.syncthingError.empty()) out["syncthing"]["error"] = report.syncthingError;
  out["device"] = report.myId.empty() ? json(nullptr) : json(report.myId);
  out["agent"] = {{"running", report.agent.running},
                  {"pid", report.agent.pid ? json(*report.agent.pid) : json(nullptr)},
                  {"startedAt", OptionalTime(report.agent.startedNs)},
                  {"lastFullPass", OptionalTime(report.agent.lastFullPassNs)}};
  // devices and folders are always present as arrays, empty when nothing was gathered.
  out["devices"] = json::array();
  for (const DeviceReport& d : report.devices) {
    out["devices"].push_back({{"id", d.id},
                              {"name", d.name},
                              {"connected", d.connected},
                              {"address", d.connected ? json(d.address) : json(nullptr)},
                              {"lastSeen", OptionalTime(d.lastSeenNs)}});
  }
  out["folders"] = json::array();
  for (const FolderReport& f : report.folders) {
    json errors = json::array();
    for (const FolderError& e : f.errors) errors.push_back({{"path", e.path}, {"message", e.message}});
    out["folders"].push_back({{"id", f.id},
                              {"path", f.path},
                              {"state", f.state},
                              {"sharedWith", f.sharedWith},
                              {"notUploaded", f.notUploaded},
                              {"cloudOnly", f.cloudOnly},
                              {"conflictCopies", f.conflictCopies},
                              {"errors", errors}});
  }
  return out;
}

std::string StatusTable(const StatusReport& report) {
  std::ostringstream out;
  out << "Agent:      " << (report.agent.running ? "running" : "not running");
  if (report.agent.lastFullPassNs) out << ", last full pass " << UtcTime(*report.agent.lastFullPassNs);
  out << "\n";
  if (!report.syncthingError.empty()) {
    out << "Syncthing:  not answering (" << report.syncthingError << ")\n";
    // A failing Syncthing ends the table after the agent line, so no devices or folders are shown
    // even when some were gathered.
    return out.str();
  }
  out << "This device: " << report.myId << "\n\n";
  if (report.devices.empty()) {
    out << "No other device: pair one with `orvo-sync-agent pair DEVICE-ID`.\n";
  } else {
    // The column is at least as wide as its "DEVICE" header: names "laptop" and "workstation" give
    // a width of 11.
    std::size_t width = 6;
    for (const DeviceReport& d : report.devices) width = std::max(width, d.name.size());
    out << Padded("DEVICE", width) << "  " << Padded("ID", 15) << "  STATE\n";
    for (const DeviceReport& d : report.devices) {
      std::string state = d.connected ? "connected" : "offline";
      if (!d.connected) state += d.lastSeenNs ? ", last seen " + UtcTime(*d.lastSeenNs) : ", never seen";
      // Only the first 15 characters of an id are shown, and a nameless device shows as "-".
      out << Padded(d.name.empty() ? "-" : d.name, width) << "  " << Padded(d.id.substr(0, 15), 15) << "  " << state
          << "\n";
    }
  }
  out << "\n";
  if (report.folders.empty()) {
    out << "No folder of the cloud is shared yet.\n";
  }
  for (const FolderReport& f : report.folders) {
    out << f.path << "  (" << f.state << ")\n  " << Plural(f.notUploaded, "file", "files") << " not uploaded, "
        << f.cloudOnly << " cloud-only, " << Plural(f.conflictCopies, "conflict copy", "conflict copies") << ", "
        << Plural(f.errors.size(), "error", "errors") << "\n";
    // A glance, not a log: the first few, and how many more (all are in --json).
    constexpr std::size_t kShown = 5;
    for (std::size_t i = 0; i < f.errors.size() && i < kShown; ++i) {
      const FolderError& e = f.errors[i];
      out << "  error: " << (e.path.empty() ? "" : e.path + ": ") << e.message << "\n";
    }
    // With 8 errors, the loop prints 5 and this line says "and 3 more errors".
    if (f.errors.size() > kShown) out << "  and " << f.errors.size() - kShown << " more errors (status --json lists all)\n";
  }
  return out.str();
}

}  // namespace orvo::sync
