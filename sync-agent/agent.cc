#include "agent.h"

#include <algorithm>
#include <ctime>

#include "conflict_name.h"
#include "identity_token.h"
#include "sync_state.h"

namespace orvo::sync {
namespace {

// Beyond this many files to scan at once, one scan of the whole folder is cheaper.
constexpr std::size_t kMaxScansPerFolder = 64;
// Beyond this many files not yet uploaded, a peer's news is first checked against what
// the peers still need (one list per peer) instead of asking about each file.
constexpr std::size_t kMaxAskedWithoutNeedLists = 64;
// Files known uploaded asked about again per folder and tick, so that a peer's news costs
// a bounded share of the agent's time however many files it holds.
constexpr std::size_t kHeldChecksPerTick = 128;

bool IsIndexed(const DiskFile& real, const FileInfo& info) {
  return !info.local.ignored && !info.local.deleted && info.local.size == real.size &&
         info.local.modifiedNs == real.mtimeNs;
}

}  // namespace

bool IsSafeName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

Agent::Agent(Syncthing& syncthing, CloudFiles& files, Log log)
    : syncthing_(syncthing), files_(files), log_(std::move(log)) {}

void Agent::Report(const std::string& what, const std::string& error) {
  if (log_) log_(what + ": " + error);
}

std::vector<std::string> Agent::ServedPaths() const {
  std::vector<std::string> paths;
  for (const Folder& folder : folders_) paths.push_back(folder.served.path);
  return paths;
}

std::size_t Agent::NotUploadedCount() const {
  std::size_t count = 0;
  for (const Folder& folder : folders_) count += folder.notUploaded.size();
  return count;
}

Agent::Folder* Agent::FindFolder(const std::string& id) {
  for (Folder& folder : folders_) {
    if (folder.served.config.id == id) return &folder;
  }
  return nullptr;
}

void Agent::Save() {
  if (!memoryChanged_) return;
  if (Status saved = files_.SaveState(SerialiseMemory(memory_)); !saved) {
    Report("could not save the agent's state", saved.error);
    return;
  }
  memoryChanged_ = false;
}

bool Agent::Reconcile() {
  Result<std::string> myId = syncthing_.MyDeviceId();
  if (!myId) {
    if (!unreachable_) Report("Syncthing is not reachable (waiting for it)", myId.error());
    unreachable_ = true;
    return false;
  }
  unreachable_ = false;
  Result<std::vector<FolderConfig>> all = syncthing_.Folders();
  if (!all) {
    Report("could not read Syncthing's folders", all.error());
    return false;
  }
  std::optional<std::string> root = files_.CloudRoot();
  if (!root) {
    Report("no cloud root", "neither XDG_DATA_HOME nor HOME names a folder");
    return false;
  }
  myId_ = *myId;
  RefreshConnections();
  if (!memoryLoaded_) {
    memory_ = ParseMemory(files_.LoadState());
    memoryLoaded_ = true;
  }

  std::vector<Folder> folders;
  for (ServedFolder& served : SelectServed(*all, *root)) {
    const FolderConfig& config = served.config;
    if (config.type == "receiveencrypted") {
      if (warned_.insert("encrypted " + config.id).second) {
        Report("folder " + config.id + " is not served", "it holds encrypted data only");
      }
      continue;
    }
    if (config.maxConflicts == 0 && warned_.insert("conflicts " + config.id).second) {
      Report("folder " + config.id + " keeps no conflict copies (maxConflicts is 0)",
             "a file edited on two devices while apart loses one version; set maxConflicts to -1 "
             "or a positive number");
    }
    Folder folder;
    folder.served = std::move(served);
    // Keep what is known of a folder served before; it is read again below anyway.
    if (Folder* before = FindFolder(folder.served.config.id)) {
      folder.notUploaded = std::move(before->notUploaded);
      folder.heldChecks = std::move(before->heldChecks);
      folder.heldChecksAgain = before->heldChecksAgain;
    }
    folders.push_back(std::move(folder));
  }
  folders_ = std::move(folders);
  UpdateIdentity(*all);

  bool ok = true;
  for (Folder& folder : folders_) {
    if (folder.served.config.paused) continue;
    ok = ReconcileFolder(folder) && ok;
  }
  Save();
  return ok;
}

void Agent::RefreshConnections() {
  Result<std::set<std::string>> connected = syncthing_.ConnectedDevices();
  if (connected) {
    connected_ = std::move(*connected);
  } else {
    connected_.reset();
  }
}

bool Agent::PeerConnected(const Folder& folder) const {
  if (!connected_) return true;
  const auto& devices = folder.served.config.devices;
  return std::any_of(devices.begin(), devices.end(),
                     [&](const std::string& d) { return d != myId_ && connected_->count(d) > 0; });
}

void Agent::CheckHeldAgain(Folder& folder) {
  if (!folder.heldChecks.empty()) {
    folder.heldChecksAgain = true;  // after the round under way
    return;
  }
  folder.heldChecksAgain = false;
  for (const auto& [name, remembered] : memory_[folder.served.config.id]) {
    if (remembered.uploaded) folder.heldChecks.insert(name);
  }
}

void Agent::UpdateIdentity(const std::vector<FolderConfig>&) {
  std::vector<std::string> shared;
  for (const Folder& folder : folders_) {
    const auto& devices = folder.served.config.devices;
    if (std::any_of(devices.begin(), devices.end(), [&](const std::string& d) { return d != myId_; })) {
      shared.push_back(folder.served.config.id);
    }
  }
  if (shared.empty()) {
    if (files_.ReadIdentity()) {
      if (Status removed = files_.RemoveIdentity(); !removed) Report("could not remove .identity", removed.error);
    }
    return;
  }
  const std::string token = IdentityToken(myId_, shared);
  if (files_.ReadIdentity() == token) return;
  if (Status written = files_.WriteIdentity(token); !written) Report("could not write .identity", written.error);
}

bool Agent::RefreshIgnores(Folder& folder, std::set<std::string>* changed) {
  const std::string& id = folder.served.config.id;
  Result<std::vector<std::string>> lines = syncthing_.Ignores(id);
  if (!lines) {
    Report("could not read the ignore list of " + id, lines.error());
    return false;
  }
  IgnoreList list = ParseIgnores(*lines);
  folder.ignoresDamaged = list.damaged;
  if (list.damaged) {
    // Nothing is taken for evicted and nothing is written until the owner mends it.
    if (warned_.insert("damaged " + id).second) Report("the ignore list of " + id + " is not edited", kDamagedBlock);
    list.evicted.clear();
  } else {
    warned_.erase("damaged " + id);
  }
  if (changed) {
    std::set_symmetric_difference(list.evicted.begin(), list.evicted.end(), folder.evicted.begin(),
                                  folder.evicted.end(), std::inserter(*changed, changed->end()));
  }
  folder.evicted = list.evicted;
  if (!list.damaged && ComposeIgnores(list, folder.served.atRoot) != *lines) {
    // The protocol's own patterns are missing or changed: write the block again.
    folder.ignoreChanges.emplace("", false);
  }
  return true;
}

bool Agent::ReconcileFolder(Folder& folder) {
  const std::string& id = folder.served.config.id;
  if (!RefreshIgnores(folder, nullptr)) return false;
  Result<std::set<std::string>> needed = syncthing_.Needed(id);
  Result<std::set<std::string>> global = syncthing_.GlobalFiles(id);
  Result<std::vector<FolderError>> errors = syncthing_.Errors(id);
  if (!needed || !global || !errors) {
    Report("could not read the index of " + id,
           !needed ? needed.error() : !global ? global.error() : errors.error());
    return false;
  }
  folder.needed = std::move(*needed);
  folder.errors.clear();
  for (const FolderError& error : *errors) folder.errors[error.path] = UploadErrorCode(error.message);

  std::map<std::string, Walked> walked;
  for (DiskFile& file : files_.Walk(folder.served.path)) {
    Walked& entry = walked[file.name];
    (file.placeholder ? entry.placeholder : entry.real) = std::move(file);
  }
  std::set<std::string> others;  // names the walk did not find: they need a look of their own
  for (const std::string& name : files_.AsideNames(folder.served.path)) {
    walked.erase(name);
    others.insert(name);
  }
  for (const std::string& name : folder.evicted) {
    if (!walked.count(name)) others.insert(name);
  }
  FolderMemory& memory = memory_[id];
  for (const auto& [name, remembered] : memory) {
    if (!walked.count(name)) others.insert(name);
  }
  for (const auto& [name, entry] : walked) ReconcileName(folder, name, global->count(name) > 0, &entry);
  for (const std::string& name : others) ReconcileName(folder, name, global->count(name) > 0);
  Flush(folder);
  return true;
}

bool Agent::InGlobal(Folder& folder, const std::string& name) {
  Result<std::optional<FileInfo>> info = syncthing_.File(folder.served.config.id, name);
  // Unknown counts as present: nothing is removed on a guess.
  if (!info) return true;
  return info->has_value() && !(*info)->global.deleted;
}

void Agent::ReconcileName(Folder& folder, const std::string& name, std::optional<bool> inGlobal,
                          const Walked* walked, bool askAgain) {
  if (!IsSafeName(name) || !IsCloudItem(folder.served, name)) return;
  const std::string& path = folder.served.path;
  const std::string& id = folder.served.config.id;
  std::optional<DiskFile> real = walked ? walked->real : files_.Stat(path, name);
  std::optional<DiskFile> placeholder = walked ? walked->placeholder : files_.StatPlaceholder(path, name);
  const bool evicted = folder.evicted.count(name) > 0;
  FolderMemory& memory = memory_[id];

  // A full pass has already taken the names with a file set aside out of `walked`.
  if (!walked && files_.StatAside(path, name)) {
    folder.fetching.insert(name);  // waits for the version it replaces
    ReconcileAside(folder, name, real);
    return;
  }
  folder.fetching.erase(name);
  if (real) {
    if (evicted) {
      // The line is in and Syncthing has taken it up: only then may the file leave its
      // path (finished, or set aside), or Syncthing would scan it as deleted and send the
      // deletion to every device.
      auto stillEvicted = [&] {
        Result<std::vector<std::string>> lines = syncthing_.Ignores(id);
        if (!lines || !ParseIgnores(*lines).evicted.count(name)) return false;
        Result<std::optional<FileInfo>> info = syncthing_.File(id, name);
        return info && info->has_value() && (*info)->local.ignored;
      };
      auto seen = memory.find(name);
      if (seen != memory.end() && seen->second.uploaded && seen->second.inode == real->inode &&
          seen->second.size == real->size && seen->second.mtimeNs == real->mtimeNs) {
        // The very copy another device was seen to hold, with its line in place: an
        // eviction cut short after its line (or one under way). Finish it (nothing of
        // this copy is new) once Syncthing ignores it.
        // Like the command, it deletes only on a connected device's word of now.
        bool heldNow = true;
        Status done = files_.Evict(path, *real, [&] {
          if (!stillEvicted()) return Status::Fail("Syncthing does not ignore it (yet)");
          Result<std::optional<FileInfo>> info = syncthing_.File(id, name);
          heldNow = info && info->has_value() && HeldNowElsewhere(**info, seen->second.version, myId_, true);
          return heldNow ? Status::Ok() : Status::Fail("no connected device holds this version now");
        });
        if (!done && !heldNow) {
          SetEvicted(folder, name, false);  // the copy stays and syncs on: the eviction is undone
        } else if (!done && files_.Stat(path, name)) {
          folder.fetching.insert(name);  // not yet ignored: looked at again with what is being fetched
        }
        return;
      }
      // Real content where the file was evicted: a write over the placeholder. Unignoring
      // it in place would make it a version that knows nothing of the global one (a
      // conflict on every device), so it waits aside while the global version is
      // fetched, and then takes its place.
      bool moved = false;
      if (Status aside = files_.SetAside(path, *real, stillEvicted, &moved); !aside) {
        Report("could not set " + name + " aside", aside.error);
        return;
      }
      // Not moved: an eviction finished meanwhile, the line went, or Syncthing has not
      // taken it up yet; looked at again.
      if (moved) {
        SetEvicted(folder, name, false);
      } else {
        RefreshIgnores(folder, nullptr);
      }
      folder.fetching.insert(name);
      return;
    }
    if (placeholder) {
      // The fetched content has arrived: the placeholder goes.
      if (Status removed = files_.RemovePlaceholder(path, name, true); !removed) {
        Report("could not remove the placeholder of " + name, removed.error);
      }
    }
    ReconcileRealFile(folder, name, *real, askAgain);
    return;
  }

  // Which placeholders stand for evicted files cannot be told: all stay as they are.
  if (folder.ignoresDamaged) return;
  folder.notUploaded.erase(name);
  // An evicted file's entry stays: its version is the last one this device saw, which a
  // write over the placeholder may replace and no other.
  if (!evicted && !placeholder && memory.erase(name) > 0) {
    memoryChanged_ = true;
    folder.scans.insert(name);  // a local deletion: tell Syncthing now
  }
  if (evicted) {
    const bool present = inGlobal ? *inGlobal : InGlobal(folder, name);
    if (!present) {
      // Deleted on another device: the placeholder and the line go with it.
      if (placeholder) files_.RemovePlaceholder(path, name, false);
      SetEvicted(folder, name, false);
      return;
    }
    if (!placeholder) {
      if (Status made = files_.MakePlaceholder(path, name); !made) {
        Report("could not make the placeholder of " + name, made.error);
      }
      return;
    }
    if (placeholder->downloadRequested) {
      SetEvicted(folder, name, false);  // Syncthing fetches it
      folder.fetching.insert(name);
    }
    return;
  }
  if (placeholder) {
    // Not ignored any more: being fetched, unless the file is gone everywhere.
    Result<std::optional<FileInfo>> info = syncthing_.File(id, name);
    if (!info) return;
    if (!info->has_value() || (*info)->global.deleted) {
      files_.RemovePlaceholder(path, name, false);
      folder.fetching.erase(name);
      return;
    }
    folder.fetching.insert(name);
    // Syncthing takes a removed line up with a scan; ask for it should it lag behind.
    if ((*info)->local.ignored) folder.scans.insert(name);
  }
}

void Agent::Tick() {
  for (Folder& folder : folders_) {
    if (folder.served.config.paused) continue;
    if (folder.fetching.empty() && folder.heldChecks.empty()) continue;
    const std::set<std::string> names = folder.fetching;
    for (const std::string& name : names) ReconcileName(folder, name, std::nullopt);
    for (std::size_t n = 0; n < kHeldChecksPerTick && !folder.heldChecks.empty(); ++n) {
      const std::string name = *folder.heldChecks.begin();
      folder.heldChecks.erase(folder.heldChecks.begin());
      ReconcileName(folder, name, std::nullopt, nullptr, true);
    }
    if (folder.heldChecks.empty() && folder.heldChecksAgain) CheckHeldAgain(folder);
    Flush(folder);
  }
  Save();
}

void Agent::ReconcileRealFile(Folder& folder, const std::string& name, const DiskFile& real, bool askAgain) {
  const std::string& id = folder.served.config.id;
  FolderMemory& memory = memory_[id];
  std::optional<Remembered> before;
  if (auto it = memory.find(name); it != memory.end()) before = it->second;
  const bool needed = folder.needed.count(name) > 0;
  std::optional<std::int64_t> error;
  if (auto it = folder.errors.find(name); it != folder.errors.end()) error = it->second;

  // Nothing changed since this version was seen held elsewhere: no question to ask.
  if (!askAgain && before && before->uploaded && before->inode == real.inode && before->size == real.size &&
      before->mtimeNs == real.mtimeNs && !needed && !error && !real.downloadRequested &&
      AttributesMatch(real, SyncState{std::nullopt, true, std::nullopt, false})) {
    folder.notUploaded.erase(name);
    return;
  }
  Result<std::optional<FileInfo>> info = syncthing_.File(id, name);
  if (!info) {
    Report("could not ask Syncthing about " + name, info.error());
    return;
  }
  const bool peerConnected = PeerConnected(folder);
  Decision decision = Decide(real, *info, before, myId_, peerConnected, error);
  if (peerConnected && before && before->uploaded && !decision.remembered.uploaded) {
    // Syncthing drops a peer from a file's holders the moment it disconnects, which may be
    // before its event reaches here: a version known held is given up only if a peer is
    // still connected when asked after the holders were read.
    RefreshConnections();
    if (!PeerConnected(folder)) decision = Decide(real, *info, before, myId_, false, error);
  }
  if (!decision.state.status) folder.needed.erase(name);
  decision.state.clearDownloadRequest = !decision.state.status.has_value();
  if (decision.needsScan) folder.scans.insert(name);
  if (!AttributesMatch(real, decision.state)) {
    if (Status applied = files_.Apply(folder.served.path, real, decision.state); !applied) {
      Report("could not set the sync state of " + name, applied.error);
      return;
    }
  }
  if (decision.state.uploaded) {
    folder.notUploaded.erase(name);
  } else {
    folder.notUploaded.insert(name);
  }
  if (!before || before->version != decision.remembered.version ||
      before->uploaded != decision.remembered.uploaded || before->inode != real.inode ||
      before->size != real.size || before->mtimeNs != real.mtimeNs) {
    memory[name] = decision.remembered;
    memoryChanged_ = true;
  }
}

void Agent::ReconcileAside(Folder& folder, const std::string& name, const std::optional<DiskFile>& real) {
  const std::string& path = folder.served.path;
  if (folder.evicted.count(name)) {
    SetEvicted(folder, name, false);  // let the version it replaces come in first
    return;
  }
  Result<std::optional<FileInfo>> info = syncthing_.File(folder.served.config.id, name);
  if (!info) return;  // asked again on the next event
  const std::optional<FileInfo>& file = *info;
  const bool gone = !file || file->global.deleted;
  const bool fetched = real && file && IsIndexed(*real, *file) &&
                       VersionKey(file->local.version) == VersionKey(file->global.version);
  bool nobodyToFetchFrom = !real && file && (!file->availability || file->availability->empty());
  if (!(fetched || (gone && !real) || nobodyToFetchFrom)) return;  // still being fetched
  if (nobodyToFetchFrom) {
    Report("no device is online to fetch " + name + " from",
           "the write is put back now; should the versions meet as a conflict, both are kept");
  }
  bool dropped = false;
  if (fetched && !SeenHere(folder, name, *file)) {
    // The fetched version is not the one this device last had: it was made elsewhere after
    // the eviction (or while the old one was on its way), and the write never saw it.
    // Both survive: the fetched version as the file, the write beside it as a conflict
    // copy in Syncthing's own naming.
    std::optional<std::string> copy = ConflictName(name, myId_, std::time(nullptr));
    if (!copy) {
      Report("could not keep the write over " + name + " beside the newer version",
             "a conflict copy's name would be too long; it waits set aside");
      return;
    }
    if (Status kept = files_.KeepAsideAs(path, name, *copy, *real, &dropped); !kept) {
      Report("could not keep the write over " + name + " beside the newer version", kept.error);
      return;
    }
    if (!dropped) folder.scans.insert(*copy);
    return;
  }
  if (Status restored = files_.Restore(path, name, real, &dropped); !restored) {
    Report("could not put " + name + " back", restored.error);
    return;
  }
  if (!dropped) folder.scans.insert(name);
}

bool Agent::SeenHere(Folder& folder, const std::string& name, const FileInfo& fetched) {
  const FolderMemory& memory = memory_[folder.served.config.id];
  auto seen = memory.find(name);
  return seen != memory.end() && !seen->second.version.empty() &&
         seen->second.version == VersionKey(fetched.local.version);
}

void Agent::SetEvicted(Folder& folder, const std::string& name, bool evicted) {
  if (folder.evicted.count(name) == static_cast<size_t>(evicted)) return;
  if (evicted) {
    folder.evicted.insert(name);
  } else {
    folder.evicted.erase(name);
  }
  folder.ignoreChanges[name] = evicted;
}

void Agent::Flush(Folder& folder) {
  const std::string& id = folder.served.config.id;
  if (!folder.ignoreChanges.empty()) {
    Status written = files_.WithIgnoreLock(folder.served.path, [&]() -> Status {
      // Read again under the lock: an eviction may have added a line meanwhile.
      Result<std::vector<std::string>> lines = syncthing_.Ignores(id);
      if (!lines) return Status::Fail(lines.error());
      IgnoreList list = ParseIgnores(*lines);
      if (list.damaged) return Status::Fail(kDamagedBlock);
      for (const auto& [name, evicted] : folder.ignoreChanges) {
        if (name.empty()) continue;
        if (evicted) {
          list.evicted.insert(name);
        } else {
          list.evicted.erase(name);
        }
      }
      std::vector<std::string> composed = ComposeIgnores(list, folder.served.atRoot);
      if (composed != *lines) {
        if (Status set = syncthing_.SetIgnores(id, composed); !set) return set;
      }
      folder.evicted = list.evicted;
      return Status::Ok();
    });
    if (!written) {
      Report("could not update the ignore list of " + id, written.error);
    } else {
      folder.ignoreChanges.clear();
    }
  }
  if (folder.scans.size() > kMaxScansPerFolder) {
    folder.scans = {""};
  }
  for (const std::string& name : folder.scans) {
    if (Status scanned = syncthing_.Scan(id, name); !scanned) {
      Report("could not ask Syncthing to scan " + (name.empty() ? id : name), scanned.error);
    }
  }
  folder.scans.clear();
}

void Agent::HandleEvents(const std::vector<Event>& events) {
  std::map<std::string, std::set<std::string>> check;
  std::set<std::string> recheck, summaries;
  bool everyFolder = false;
  bool connections = false;
  for (const Event& event : events) {
    const nlohmann::json& data = event.data;
    auto text = [&](const char* key) {
      return data.is_object() && data.contains(key) && data[key].is_string() ? data[key].get<std::string>()
                                                                            : std::string();
    };
    const std::string folder = text("folder");
    if (event.type == "ConfigSaved") {
      // Everything is looked at again; a device paused or added changes who is connected,
      // and the events in this batch after it (a disconnection too) are taken as covered.
      Reconcile();
      for (Folder& served : folders_) CheckHeldAgain(served);
      return;
    } else if (event.type == "LocalIndexUpdated") {
      if (data.is_object() && data.contains("filenames") && data["filenames"].is_array()) {
        for (const auto& name : data["filenames"]) {
          if (name.is_string()) check[folder].insert(name.get<std::string>());
        }
      }
    } else if (event.type == "ItemFinished") {
      check[folder].insert(text("item"));
    } else if (event.type == "RemoteIndexUpdated" || event.type == "FolderCompletion") {
      recheck.insert(folder);
      if (event.type == "RemoteIndexUpdated") {
        if (Folder* served = FindFolder(folder)) CheckHeldAgain(*served);
      }
    } else if (event.type == "DeviceConnected" || event.type == "DeviceDisconnected") {
      everyFolder = true;
      connections = true;
    } else if (event.type == "FolderSummary") {
      summaries.insert(folder);
    } else if (event.type == "FolderErrors") {
      Folder* served = FindFolder(folder);
      if (!served || !data.contains("errors")) continue;
      std::map<std::string, std::int64_t> errors;
      if (data["errors"].is_array()) {
        for (const auto& error : data["errors"]) {
          if (error.is_object() && error.contains("path") && error["path"].is_string()) {
            errors[error["path"].get<std::string>()] =
                UploadErrorCode(error.value("error", std::string()));
          }
        }
      }
      for (const auto& [name, code] : served->errors) check[folder].insert(name);
      for (const auto& [name, code] : errors) check[folder].insert(name);
      served->errors = std::move(errors);
    }
  }
  for (const std::string& id : summaries) {
    Folder* served = FindFolder(id);
    if (!served) continue;
    Result<std::set<std::string>> needed = syncthing_.Needed(id);
    if (!needed) continue;
    std::set_symmetric_difference(needed->begin(), needed->end(), served->needed.begin(),
                                  served->needed.end(), std::inserter(check[id], check[id].end()));
    served->needed = std::move(*needed);
  }
  if (connections) {
    RefreshConnections();
    for (Folder& folder : folders_) CheckHeldAgain(folder);
  }
  for (Folder& folder : folders_) {
    const std::string& id = folder.served.config.id;
    if (everyFolder || recheck.count(id)) {
      // A peer's news can change only whether the files are held elsewhere; those every
      // peer still needs are not, so asking about them again is wasted. Without this,
      // every index update of a peer pulling many files re-asked about all of them.
      const std::set<std::string> stillNeeded = NeededByEveryPeer(folder);
      std::set<std::string>& names = check[id];
      for (const std::string& name : folder.notUploaded) {
        if (!stillNeeded.count(name)) names.insert(name);
      }
    }
  }
  for (auto& [id, names] : check) {
    Folder* folder = FindFolder(id);
    if (!folder || folder->served.config.paused) continue;
    for (const std::string& name : names) ReconcileName(*folder, name, std::nullopt);
    Flush(*folder);
  }
  Save();
}

std::set<std::string> Agent::NeededByEveryPeer(Folder& folder) {
  if (folder.notUploaded.size() <= kMaxAskedWithoutNeedLists) return {};
  const std::string& id = folder.served.config.id;
  std::optional<std::set<std::string>> common;
  for (const std::string& device : folder.served.config.devices) {
    if (device == myId_) continue;
    Result<std::set<std::string>> needed = syncthing_.RemoteNeeded(id, device);
    if (!needed) {
      Report("could not read what " + device + " still needs of " + id + " (asking about each file)",
             needed.error());
      return {};
    }
    if (!common) {
      common = std::move(*needed);
    } else {
      std::set<std::string> both;
      std::set_intersection(common->begin(), common->end(), needed->begin(), needed->end(),
                            std::inserter(both, both.end()));
      common = std::move(both);
    }
    if (common->empty()) break;
  }
  return common ? std::move(*common) : std::set<std::string>();
}

void Agent::HandleLocalChanges(const std::vector<std::string>& paths) {
  std::map<Folder*, std::set<std::string>> work;
  std::set<Folder*> refreshed;
  for (const std::string& changed : paths) {
    const std::string path = NormalisedPath(changed);
    Folder* folder = nullptr;
    for (Folder& candidate : folders_) {
      const std::string& top = candidate.served.path;
      if (path.size() > top.size() + 1 && path.starts_with(top + "/") &&
          (!folder || top.size() > folder->served.path.size())) {
        folder = &candidate;
      }
    }
    if (!folder || folder->served.config.paused) continue;
    const std::string relative = path.substr(folder->served.path.size() + 1);
    const size_t slash = relative.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : relative.substr(0, slash + 1);
    const std::string base = relative.substr(dir.size());
    std::set<std::string>& names = work[folder];
    // An eviction by another process changes the ignore list and then the placeholder.
    auto refresh = [&] {
      if (refreshed.insert(folder).second) RefreshIgnores(*folder, &names);
    };
    if (relative == ".stignore") {
      refresh();
    } else if (IsSyncthingFile(relative)) {
      continue;
    } else if (base.size() >= 9 && base.front() == '.' && base.ends_with(".icloud")) {
      refresh();
      names.insert(dir + base.substr(1, base.size() - 8));
    } else if (base.size() > 14 && base.front() == '.' && base.ends_with(".orvo-pending")) {
      names.insert(dir + base.substr(1, base.size() - 14));
    } else if (base.ends_with(".orvo-tmp") || base.ends_with(".orvo-copy")) {
      continue;  // a write in progress: its rename into place comes next
    } else {
      names.insert(relative);
    }
  }
  for (auto& [folder, names] : work) {
    for (const std::string& name : names) ReconcileName(*folder, name, std::nullopt);
    Flush(*folder);
  }
  Save();
}

}  // namespace orvo::sync
