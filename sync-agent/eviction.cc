#include "eviction.h"

#include "agent.h"
#include "ignore_lines.h"
#include "served_folders.h"
#include "sync_state.h"

namespace orvo::sync {
namespace {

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

bool HeldElsewhere(const FileInfo& info, const std::string& myId) {
  if (!info.availability) return false;
  for (const std::string& id : *info.availability) {
    if (id != myId) return true;
  }
  return false;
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
  const bool current = indexed && VersionKey(file->local.version) == VersionKey(file->global.version);
  // Held now by a connected device, or known held before (the agent's attribute, set only
  // for the version that is still here) while every device is offline.
  const bool uploaded = current && (HeldElsewhere(*file, *myId) || real->uploaded == std::string("1"));
  if (!uploaded) return Status::Fail(path + " is not uploaded: no other device holds this version");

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
  for (;;) {
    Result<std::optional<FileInfo>> now = syncthing.File(folder.config.id, name);
    if (now && now->has_value() && (*now)->local.ignored) break;
    if (!pause()) return undo("Syncthing did not take up the ignore line for " + path + " in time");
  }
  // Then, holding the file's lock: the line still in, the copy still the one checked (the
  // platform looks again right before it deletes it), the placeholder, the deletion.
  Status evicted = files.Evict(folder.path, *real, [&]() -> Status {
    Result<std::vector<std::string>> lines = syncthing.Ignores(folder.config.id);
    if (!lines || !ParseIgnores(*lines).evicted.count(name)) return Status::Fail("its ignore line went meanwhile");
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
