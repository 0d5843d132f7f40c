#include "eviction.h"

#include "agent.h"
#include "ignore_lines.h"
#include "served_folders.h"
#include "sync_state.h"

namespace orvo::sync {
namespace {

// Pauses (of `pause`) the holder is watched for after the line is in use, before the copy
// goes: another device evicting the same file at the same moment shows only once its
// index update has arrived here. With both watching that long, each sees the other drop
// it and both keep their copy, instead of each deleting one of the last two.
constexpr int kSettlePauses = 25;

// Changes one exact line, read afresh; the caller holds the ignore list's lock.
Status ChangeLine(Syncthing& syncthing, const ServedFolder& folder, const std::string& name, bool evicted) {
  Result<std::vector<std::string>> lines = syncthing.Ignores(folder.config.id);
  if (!lines) return Status::Fail(lines.error());
  IgnoreList list = ParseIgnores(*lines);
  if (list.damaged) return Status::Fail(kDamagedBlock);
  if (evicted) {
    list.evicted.insert(name);
  } else {
    list.evicted.erase(name);
  }
  std::vector<std::string> composed = ComposeIgnores(list, folder.atRoot);
  if (composed == *lines) return Status::Ok();
  return syncthing.SetIgnores(folder.config.id, composed);
}

}  // namespace

Status EvictFile(Syncthing& syncthing, CloudFiles& files, const std::string& path,
                 const std::function<bool()>& pause) {
  std::optional<std::string> root = files.CloudRoot();
  if (!root) return Status::Fail("no cloud root: neither XDG_DATA_HOME nor HOME names a folder");
  Result<std::string> myId = syncthing.MyDeviceId();
  if (!myId) return Status::Fail("Syncthing is not reachable: " + myId.error());
  Result<std::vector<FolderConfig>> folders = syncthing.Folders();
  if (!folders) return Status::Fail(folders.error());
  const std::vector<ServedFolder> served = SelectServed(*folders, *root);
  std::optional<Located> located = Locate(served, NormalisedPath(path));
  if (!located || !IsSafeName(located->name) || !IsCloudItem(*located->folder, located->name)) {
    return Status::Fail(path + " is not a file in a synced cloud folder");
  }
  const ServedFolder& folder = *located->folder;
  const std::string& name = located->name;
  // Kept out of syncing at the cloud root by a line of the agent's own, the account
  // file's name cannot carry an eviction's line.
  if (name == ".identity") return Status::Fail(path + " has the account file's name; it is not evicted");

  std::optional<DiskFile> real = files.Stat(folder.path, name);
  if (!real) {
    if (files.StatPlaceholder(folder.path, name)) return Status::Ok();  // already evicted
    return Status::Fail(path + " does not exist");
  }
  // Every name check before anything changes: a line that went in for a name that then
  // cannot be evicted would stop the file syncing.
  if (!ExactLine(name)) return Status::Fail(path + " has a name an ignore line cannot hold");
  if (Status names = files.CanEvict(folder.path, name); !names) {
    return Status::Fail(path + " cannot be evicted: " + names.error);
  }

  Result<std::optional<FileInfo>> info = syncthing.File(folder.config.id, name);
  if (!info) return Status::Fail("could not ask Syncthing about " + path + ": " + info.error());
  const std::optional<FileInfo>& file = *info;
  const bool indexed = file && !file->local.ignored && !file->local.deleted &&
                       file->local.size == real->size && file->local.modifiedNs == real->mtimeNs;
  const std::string version = indexed ? VersionKey(file->local.version) : std::string();
  const bool current = indexed && version == VersionKey(file->global.version);
  // Only a connected device's word of now: a remembered "held" may be stale (the other
  // device may have evicted it too, or be apart and evicting it right now).
  auto heldNow = [&](const FileInfo& info) { return HeldNowElsewhere(info, version, *myId); };
  if (!current || !heldNow(*file)) {
    return Status::Fail(path + " is not uploaded: no connected device holds this version now");
  }

  // The line goes in under the ignore list's lock alone: readers and writers of the file
  // do not wait for Syncthing. Whatever fails from here on takes the line out again.
  auto changeLine = [&](bool evicted) {
    return files.WithIgnoreLock(folder.path, [&] { return ChangeLine(syncthing, folder, name, evicted); });
  };
  auto undo = [&](const std::string& why) {
    if (Status removed = changeLine(false); !removed) {
      return Status::Fail(why + "; its ignore line could not be taken out again: " + removed.error);
    }
    return Status::Fail(why);
  };
  if (Status added = changeLine(true); !added) {
    return undo("could not add the ignore line for " + path + ": " + added.error);
  }
  const std::string gone = path + " is not uploaded any more: no connected device holds this version now";
  for (int settled = 0;;) {
    Result<std::optional<FileInfo>> now = syncthing.File(folder.config.id, name);
    if (now && now->has_value() && (*now)->local.ignored) {
      // Asked again while the line is in use: another device may have dropped the
      // version meanwhile (its own eviction), or made a newer one this copy never saw.
      if (!heldNow(**now)) return undo(gone);
      if (++settled > kSettlePauses) break;
    }
    if (!pause()) return undo("Syncthing did not take up the ignore line for " + path + " in time");
  }
  // Then, holding the file's lock: the line still in, a connected device still holding
  // this version, the copy still the one checked (the platform looks again right before
  // it deletes it), the placeholder, the deletion.
  Status evicted = files.Evict(folder.path, *real, [&]() -> Status {
    Result<std::vector<std::string>> lines = syncthing.Ignores(folder.config.id);
    if (!lines || !ParseIgnores(*lines).evicted.count(name)) return Status::Fail("its ignore line went meanwhile");
    Result<std::optional<FileInfo>> now = syncthing.File(folder.config.id, name);
    if (!now || !now->has_value() || !heldNow(**now)) return Status::Fail(gone);
    return Status::Ok();
  });
  if (!evicted) {
    // The daemon may have finished this very eviction in the moment between.
    if (!files.Stat(folder.path, name) && files.StatPlaceholder(folder.path, name)) return Status::Ok();
    return undo("could not evict " + path + ": " + evicted.error);
  }
  return Status::Ok();
}

}  // namespace orvo::sync
