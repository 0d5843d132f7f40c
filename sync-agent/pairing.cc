/*
 * Edits Syncthing's configuration to pair or unpair another device over the cloud folder, and
 * reports how an exchange with it is going. Pair checks the id, the address and any folders
 * overlapping the cloud root before it changes anything. It then adds or updates the device entry
 * and, through ShareCloudFolder, makes both devices members of kCloudFolderId, reading the saved
 * list back and trying again while another save drops a member. Unpair takes the device out of the
 * cloud folders only, retries by calling itself, and removes the device entry once nothing else is
 * shared with it. ExchangeWith and DescribeExchange turn folder and completion state into one line
 * of progress.
 */
#include "pairing.h"

#include <algorithm>
#include <cstdio>

#include "device_id.h"
#include "served_folders.h"
#include "syncthing_json.h"

namespace orvo::sync {
namespace {

using nlohmann::json;

// How many times a configuration change is made again when another change undid it.
constexpr int kRounds = 5;
constexpr const char* kChangedMeanwhile =
    "another program kept changing Syncthing's configuration at the same time; run the command again";

bool ValidAddress(const std::string& address) {
  for (const char* scheme : {"tcp://", "tcp4://", "tcp6://", "quic://", "quic4://", "quic6://"}) {
    if (!address.starts_with(scheme)) continue;
    const std::string rest = address.substr(std::string(scheme).size());
    const auto colon = rest.rfind(':');
    return colon != std::string::npos && colon > 0 && colon + 1 < rest.size() &&
           rest.find_first_of(" /?#") == std::string::npos;
  }
  return false;
}

// Returns a pointer into `list` itself, so a change through it edits that entry. It is null when
// `list` is not an array or no object's `key` equals `value`.
json* FindBy(json& list, const char* key, const std::string& value) {
  if (!list.is_array()) return nullptr;
  for (json& item : list) {
    if (item.is_object() && JsonString(item, key) == value) return &item;
  }
  return nullptr;
}

bool SharesWith(const json& folder, const std::string& device) {
  auto it = folder.find("devices");
  if (it == folder.end() || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(),
                     [&](const json& d) { return JsonString(d, "deviceID") == device; });
}

void AddDevice(json& folder, const std::string& device) {
  // A member already present is not added twice, so repeated rounds leave one entry per device.
  if (SharesWith(folder, device)) return;
  if (!folder["devices"].is_array()) folder["devices"] = json::array();
  folder["devices"].push_back({{"deviceID", device}, {"introducedBy", ""}, {"encryptionPassword", ""}});
}

bool Within(const std::string& path, const std::string& folder) {
  // Appending "/" keeps "/home/ab" from counting as within "/home/a". The root "/" is used as it
  // is, since "//" would match nothing.
  return path == folder || path.starts_with(folder == "/" ? folder : folder + "/");
}

// One look at the cloud folder and one save, when it needs one: shared with `device`
// and this device, with the settings the sync protocol needs.
Status ShareCloudFolder(Syncthing& syncthing, const std::string& root, const std::string& myId,
                        const std::string& device, bool* added) {
  Result<json> folderList = syncthing.FolderConfigJson();
  if (!folderList) return Status::Fail(folderList.error());
  json folder;
  bool fresh = false;
  // An existing cloud folder is edited as it stands. A new one starts from Syncthing's folder
  // defaults, with the id, path and an empty member list set here.
  if (json* known = FindBy(*folderList, "id", kCloudFolderId)) {
    folder = *known;
  } else {
    Result<json> defaults = syncthing.Defaults("folder");
    if (!defaults) return Status::Fail(defaults.error());
    if (!defaults->is_object()) return Status::Fail("Syncthing's folder defaults are not a JSON object");
    folder = *defaults;
    folder["id"] = kCloudFolderId;
    folder["label"] = "Cloud documents";
    folder["path"] = root;
    folder["devices"] = json::array();
    // Every conflict copy is kept: a version edited on two machines while apart is never lost.
    folder["maxConflicts"] = -1;
    fresh = true;
  }
  // Kept so that an existing folder that already has every member and setting is not saved again.
  const json folderBefore = folder;
  AddDevice(folder, myId);
  AddDevice(folder, device);
  folder["type"] = "sendreceive";
  folder["fsWatcherEnabled"] = true;
  folder["paused"] = false;
  // A maxConflicts of 0 or a non-integer becomes -1, while a positive limit already set is kept.
  if (!folder["maxConflicts"].is_number_integer() || folder["maxConflicts"].get<std::int64_t>() == 0) {
    folder["maxConflicts"] = -1;
  }
  // The sync state lives in extended attributes and is each machine's own.
  for (const char* key : {"syncXattrs", "sendXattrs"}) {
    // Only keys the folder already has are set, so no key is added to a configuration that lacks
    // it.
    if (folder.contains(key)) folder[key] = false;
  }
  // A fresh folder is always saved; a known one only when a member or setting changed.
  if (!fresh && folder == folderBefore) return Status::Ok();
  Status saved = syncthing.PutFolder(folder);
  if (!saved) return Status::Fail("could not share the cloud folder: " + saved.error);
  *added = *added || fresh;
  return Status::Ok();
}

}  // namespace

Result<Paired> Pair(Syncthing& syncthing, const PairRequest& request) {
  Result<std::string> device = CanonicalDeviceId(request.device);
  if (!device) return Failure{device.error()};
  if (*device == request.myId) {
    return Failure{"that is this device's own id: run `orvo-sync-agent id` on the other machine and pair with the id "
                   "it prints"};
  }
  if (request.address && !ValidAddress(*request.address)) {
    return Failure{"--address wants tcp://HOST:PORT (the other machine's Syncthing listening address), not \"" +
                   *request.address + "\""};
  }
  const std::string root = NormalisedPath(request.cloudRoot);

  // One Syncthing folder over the same files as another would sync them twice, under
  // two sets of versions: refuse before anything is changed.
  Result<std::vector<FolderConfig>> folders = syncthing.Folders();
  if (!folders) return Failure{folders.error()};
  // Folders are compared by normalised path in both directions. A folder inside the root and one
  // holding the root would each sync the same files under another id.
  for (const FolderConfig& folder : *folders) {
    const std::string path = NormalisedPath(folder.path);
    // A folder with the cloud id but another path is refused rather than moved.
    if (folder.id == kCloudFolderId) {
      if (path != root) {
        return Failure{"Syncthing's folder \"" + folder.id + "\" is " + path + ", not the cloud folder " + root +
                       ": remove that folder in Syncthing's web interface (Edit → Remove; no file is deleted) and "
                       "run pair again"};
      }
    } else if (Within(path, root) || Within(root, path)) {
      return Failure{"the cloud folder " + root + " is already shared by Syncthing as folder \"" + folder.id +
                     "\" (" + path + "): remove that folder in Syncthing's web interface (Edit → Remove; no "
                     "file is deleted) and run pair again on every machine, so all of them share it as \"" +
                     kCloudFolderId + "\""};
    }
  }

  Paired paired;
  paired.device = *device;
  Result<json> devices = syncthing.DeviceConfigs();
  if (!devices) return Failure{devices.error()};
  json entry;
  // A known device is edited as it stands. A new one starts from Syncthing's device defaults, with
  // "dynamic" as its address when the defaults give none.
  if (json* known = FindBy(*devices, "deviceID", *device)) {
    entry = *known;
  } else {
    Result<json> defaults = syncthing.Defaults("device");
    if (!defaults) return Failure{defaults.error()};
    if (!defaults->is_object()) return Failure{"Syncthing's device defaults are not a JSON object"};
    entry = *defaults;
    entry["deviceID"] = *device;
    if (!entry["addresses"].is_array() || entry["addresses"].empty()) entry["addresses"] = {"dynamic"};
    paired.deviceAdded = true;
  }
  const json before = entry;
  if (request.name) entry["name"] = *request.name;
  if (request.address) {
    json addresses = json::array({*request.address});
    if (entry["addresses"].is_array()) {
      for (const json& a : entry["addresses"]) {
        if (a.is_string() && a != *request.address) addresses.push_back(a);
      }
    }
    entry["addresses"] = addresses;
  }
  entry["paused"] = false;
  // An existing entry that nothing here changed is not saved again.
  if (paired.deviceAdded || entry != before) {
    Status saved = syncthing.PutDevice(entry);
    if (!saved) return Failure{"could not add the device: " + saved.error};
  }

  // Syncthing saves a folder whole: another change made at the same moment (a second
  // pair, the web interface) can put back a list without this device. Look again.
  for (int round = 0;; ++round) {
    // Each round shares the folder and then reads the saved list back. It ends when both this
    // device and the peer are members; otherwise it fails after the fifth round, when round is
    // kRounds - 1.
    Status shared = ShareCloudFolder(syncthing, root, request.myId, *device, &paired.folderAdded);
    if (!shared) return Failure{shared.error};
    Result<json> saved = syncthing.FolderConfigJson();
    if (!saved) return Failure{saved.error()};
    json* folder = FindBy(*saved, "id", kCloudFolderId);
    if (folder && SharesWith(*folder, *device) && SharesWith(*folder, request.myId)) break;
    if (round == kRounds - 1) return Failure{kChangedMeanwhile};
  }
  return paired;
}

Result<Unpaired> Unpair(Syncthing& syncthing, const std::string& myId, const std::string& deviceText,
                        const std::string& cloudRoot, int rounds) {
  Result<std::string> device = CanonicalDeviceId(deviceText);
  if (!device) return Failure{device.error()};
  if (*device == myId) return Failure{"that is this device's own id"};
  Result<std::vector<FolderConfig>> folders = syncthing.Folders();
  if (!folders) return Failure{folders.error()};
  // The cloud folders are those SelectServed picks under cloudRoot plus any with kCloudFolderId.
  // An id listed twice only matters to the find below.
  std::vector<std::string> cloud;
  for (const ServedFolder& served : SelectServed(*folders, cloudRoot)) cloud.push_back(served.config.id);
  for (const FolderConfig& folder : *folders) {
    if (folder.id == kCloudFolderId) cloud.push_back(folder.id);
  }

  Result<json> list = syncthing.FolderConfigJson();
  if (!list) return Failure{list.error()};
  Unpaired unpaired;
  unpaired.device = *device;
  bool sharedElsewhere = false;
  for (json& folder : *list) {
    if (!folder.is_object() || !SharesWith(folder, *device)) continue;
    const std::string id = JsonString(folder, "id");
    // A folder outside that set that still shares with the device is left as it is, and keeps the
    // device entry in place.
    if (std::find(cloud.begin(), cloud.end(), id) == cloud.end()) {
      sharedElsewhere = true;
      continue;
    }
    // Only the device leaves the folder's list: Syncthing deletes no file for that.
    json& members = folder["devices"];
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [&](const json& d) { return JsonString(d, "deviceID") == *device; }),
                  members.end());
    // Each folder is saved on its own, so a failure partway leaves the folders before it already
    // unshared.
    Status saved = syncthing.PutFolder(folder);
    if (!saved) return Failure{"could not stop sharing folder \"" + id + "\": " + saved.error};
    unpaired.unshared.push_back(id);
  }
  if (!unpaired.unshared.empty()) {
    // As with pairing: a change made at the same moment may have put the device back.
    Result<json> saved = syncthing.FolderConfigJson();
    if (!saved) return Failure{saved.error()};
    for (const std::string& id : unpaired.unshared) {
      json* folder = FindBy(*saved, "id", id);
      if (folder && SharesWith(*folder, *device)) {
        // `rounds` counts the calls made so far. A first call with 0 makes at most kRounds calls
        // before giving up with kChangedMeanwhile.
        if (rounds + 1 >= kRounds) return Failure{kChangedMeanwhile};
        // The retry reads everything afresh from the typed id, and its result is returned in place
        // of this call's.
        return Unpair(syncthing, myId, deviceText, cloudRoot, rounds + 1);
      }
    }
  }
  // The device entry goes only when no folder outside the cloud set shares with it, and only if
  // Syncthing still lists the device.
  if (!sharedElsewhere) {
    Result<json> devices = syncthing.DeviceConfigs();
    if (!devices) return Failure{devices.error()};
    if (FindBy(*devices, "deviceID", *device)) {
      Status removed = syncthing.RemoveDevice(*device);
      if (!removed) return Failure{"could not remove the device: " + removed.error};
      unpaired.deviceRemoved = true;
    }
  }
  return unpaired;
}

Result<Exchange> ExchangeWith(Syncthing& syncthing, const std::string& device) {
  Exchange exchange;
  Result<std::map<std::string, PeerState>> peers = syncthing.Peers();
  if (!peers) return Failure{peers.error()};
  auto peer = peers->find(device);
  // A device Syncthing does not list counts as not connected, and no folder state is asked for
  // then.
  exchange.connected = peer != peers->end() && peer->second.connected;
  if (!exchange.connected) return exchange;
  Result<FolderStatus> local = syncthing.FolderState(kCloudFolderId);
  if (!local) return Failure{local.error()};
  Result<Completion> remote = syncthing.RemoteCompletion(kCloudFolderId, device);
  if (!remote) return Failure{remote.error()};
  exchange.fetchItems = local->needItems;
  exchange.fetchBytes = local->needBytes;
  exchange.sendItems = remote->needItems;
  exchange.sendBytes = remote->needBytes;
  // In step means this side is idle with nothing to fetch, the peer needs nothing at 100 percent,
  // and the peer's state is empty or "valid".
  exchange.done = local->state == "idle" && local->needItems == 0 && remote->needItems == 0 &&
                  remote->percent >= 100 && (remote->remoteState.empty() || remote->remoteState == "valid");
  return exchange;
}

std::string HumanBytes(std::int64_t bytes) {
  static const char* kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // Steps by 1000 and stops at TB. 1,500,000 gives "1.5 MB", and 999 gives "999 B" with no
  // decimal.
  while (value >= 1000 && unit < 4) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string DescribeExchange(const Exchange& exchange) {
  if (!exchange.connected) return "waiting for the other device to connect";
  // Singular only for exactly one: files(1) is "1 file", files(0) is "0 files".
  auto files = [](std::int64_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); };
  return std::string(exchange.done ? "in step" : "connected") + "; fetching " + files(exchange.fetchItems) + " (" +
         HumanBytes(exchange.fetchBytes) + "), sending " + files(exchange.sendItems) + " (" +
         HumanBytes(exchange.sendBytes) + ")";
}

}  // namespace orvo::sync
