/*
 * An in-memory CloudFiles for tests. It keeps files in a map keyed by normalised absolute path,
 * and placeholders and set-aside copies live there under the hidden names ".NAME.icloud" and
 * ".NAME.orvo-pending". Such a hidden file counts as the agent's own only when its "made"
 * attribute equals "placeholder:INODE" or "aside:INODE", so a user's file with the same name is
 * told apart from it. Each locking operation bumps locksTaken, and each change it makes is
 * appended to changes. Evict sets fileLockHeld while it runs whileLocked, and onEvictStep lets a
 * test write between the placeholder being made and the copy being deleted.
 */
#include "fake_cloud_files.h"

#include "served_folders.h"

namespace orvo::sync::testing {
namespace {

// Paths resolve ".." as a file system does, so a name that climbs out of its folder
// reaches the file it names there.
std::string PathOf(const std::string& folder, const std::string& name) { return NormalisedPath(folder + "/" + name); }

// Puts a dot before the last component and the suffix after it, e.g. "/f/Documents/a.txt" with
// ".icloud" gives "/f/Documents/.a.txt.icloud"; with no slash, npos + 1 wraps to 0 and the whole
// string is the base.
std::string Hidden(const std::string& path, const char* suffix) {
  const size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + suffix;
}

// With no slash, npos + 1 wraps to 0 and the whole string is returned.
std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Write gives every file a new inode and no attributes, so a user's file never matches; a
// placeholder with inode 104 carries "placeholder:104".
bool Made(const FakeFile& file, const char* kind) {
  auto it = file.attributes.find("made");
  return it != file.attributes.end() && it->second == std::string(kind) + ":" + std::to_string(file.inode);
}

// Missing attributes become nullopt, and a download counts as requested only when the attribute is
// exactly "1".
DiskFile Describe(const FakeFile& file, const std::string& name, bool placeholder) {
  DiskFile disk;
  disk.name = name;
  disk.placeholder = placeholder;
  disk.size = static_cast<std::int64_t>(file.bytes.size());
  disk.mtimeNs = file.mtimeNs;
  disk.inode = file.inode;
  auto attribute = [&](const char* key) -> std::optional<std::string> {
    auto it = file.attributes.find(key);
    if (it == file.attributes.end()) return std::nullopt;
    return it->second;
  };
  disk.status = attribute("status");
  disk.uploaded = attribute("uploaded");
  disk.uploadError = attribute("upload-error");
  disk.downloadRequested = attribute("download-requested") == std::string("1");
  return disk;
}

}  // namespace

std::string FakeCloudFiles::PlaceholderPath(const std::string& folder, const std::string& name) {
  return Hidden(PathOf(folder, name), ".icloud");
}

std::string FakeCloudFiles::AsidePath(const std::string& folder, const std::string& name) {
  return Hidden(PathOf(folder, name), ".orvo-pending");
}

// Replaces any file already at the path with a new inode and an mtime 1000 ns later, so it never
// matches a DiskFile taken before.
FakeFile& FakeCloudFiles::Write(const std::string& folder, const std::string& name, const std::string& bytes) {
  FakeFile& file = files[PathOf(folder, name)];
  file = FakeFile{bytes, nextInode_++, clock_ += 1000, {}};
  return file;
}

// Empty bytes and "not-downloaded", marked with its own freshly taken inode.
FakeFile FakeCloudFiles::NewPlaceholder() {
  const std::uint64_t inode = nextInode_++;
  return FakeFile{"", inode, clock_ += 1000,
                  {{"status", "not-downloaded"}, {"made", "placeholder:" + std::to_string(inode)}}};
}

FakeFile* FakeCloudFiles::Find(const std::string& folder, const std::string& name) {
  auto it = files.find(PathOf(folder, name));
  return it == files.end() ? nullptr : &it->second;
}

// An unmarked file at the placeholder path yields null, which is why callers pair this with
// files.count to spot a user's file there.
FakeFile* FakeCloudFiles::FindPlaceholder(const std::string& folder, const std::string& name) {
  auto it = files.find(PlaceholderPath(folder, name));
  return it == files.end() || !Made(it->second, "placeholder") ? nullptr : &it->second;
}

FakeFile* FakeCloudFiles::FindAside(const std::string& folder, const std::string& name) {
  auto it = files.find(AsidePath(folder, name));
  return it == files.end() || !Made(it->second, "aside") ? nullptr : &it->second;
}

// Only paths under folder + "/" are taken, so a sibling such as "/docs2" is left out. Marked aside
// copies are skipped, and marked placeholders are reported under the real name.
std::vector<DiskFile> FakeCloudFiles::Walk(const std::string& folder) {
  std::vector<DiskFile> found;
  for (const auto& [path, file] : files) {
    if (!path.starts_with(folder + "/")) continue;
    const std::string relative = path.substr(folder.size() + 1);
    const size_t slash = relative.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : relative.substr(0, slash + 1);
    const std::string base = relative.substr(dir.size());
    if (base.ends_with(".orvo-pending") && Made(file, "aside")) continue;
    // 9 is the dot, one character and ".icloud"; substr(1, size - 8) drops the dot and the 7-char
    // suffix, so ".a.txt.icloud" (13) becomes "a.txt". An unmarked file of that shape is reported
    // as an ordinary file under its own name.
    if (base.size() >= 9 && base.front() == '.' && base.ends_with(".icloud") && Made(file, "placeholder")) {
      found.push_back(Describe(file, dir + base.substr(1, base.size() - 8), true));
    } else {
      found.push_back(Describe(file, relative, false));
    }
  }
  return found;
}

std::optional<DiskFile> FakeCloudFiles::Stat(const std::string& folder, const std::string& name) {
  if (FakeFile* file = Find(folder, name)) return Describe(*file, name, false);
  return std::nullopt;
}

std::optional<DiskFile> FakeCloudFiles::StatPlaceholder(const std::string& folder, const std::string& name) {
  if (FakeFile* file = FindPlaceholder(folder, name)) return Describe(*file, name, true);
  return std::nullopt;
}

// If the file is gone or differs from expected, this returns Ok with nothing changed. A nullopt in
// the state erases that attribute.
Status FakeCloudFiles::Apply(const std::string& folder, const DiskFile& expected, const SyncState& state) {
  ++locksTaken;
  FakeFile* file = Find(folder, expected.name);
  if (!file || !SameFile(Describe(*file, expected.name, false), expected)) return Status::Ok();
  auto set = [&](const char* key, const std::optional<std::string>& value) {
    if (value) {
      file->attributes[key] = *value;
    } else {
      file->attributes.erase(key);
    }
  };
  set("status", state.status);
  set("uploaded", state.uploaded ? std::optional<std::string>("1") : std::nullopt);
  set("upload-error", state.uploadError ? std::optional<std::string>(std::to_string(*state.uploadError))
                                        : std::nullopt);
  if (state.clearDownloadRequest) file->attributes.erase("download-requested");
  changes.push_back("apply " + expected.name);
  return Status::Ok();
}

// Steps in order: check the file, run whileLocked, refuse a user's file at the placeholder name,
// make the placeholder if none is marked, run the hook, check again, delete. The lambda lets every
// return pass through the reset of fileLockHeld.
Status FakeCloudFiles::Evict(const std::string& folder, const DiskFile& expected,
                             const std::function<Status()>& whileLocked) {
  ++locksTaken;
  fileLockHeld = true;
  Status result = [&]() -> Status {
    FakeFile* file = Find(folder, expected.name);
    if (!file || !SameFile(Describe(*file, expected.name, false), expected)) {
      return Status::Fail("it changed after it was checked; it is kept");
    }
    // A failure here returns before anything has been changed.
    if (Status ready = whileLocked(); !ready) return ready;
    const std::string placeholder = PlaceholderPath(folder, expected.name);
    if (files.count(placeholder) && !FindPlaceholder(folder, expected.name)) {
      return Status::Fail("a file that is not the agent's has the placeholder's name");
    }
    // A marked placeholder already present is reused, and only one made here is erased on the
    // later rollback.
    const bool made = !FindPlaceholder(folder, expected.name);
    if (made) files[placeholder] = NewPlaceholder();
    if (onEvictStep) onEvictStep();
    // Looked up again because onEvictStep may have rewritten or removed the file.
    file = Find(folder, expected.name);
    if (!file || !SameFile(Describe(*file, expected.name, false), expected)) {
      if (made) files.erase(placeholder);
      return Status::Fail("it changed after it was checked; it is kept");
    }
    files.erase(PathOf(folder, expected.name));
    changes.push_back("evict " + expected.name);
    return Status::Ok();
  }();
  fileLockHeld = false;
  return result;
}

// Ok with no change when the real file or a marked placeholder exists; fails only when an unmarked
// file holds the placeholder name.
Status FakeCloudFiles::MakePlaceholder(const std::string& folder, const std::string& name) {
  ++locksTaken;
  if (Find(folder, name) || FindPlaceholder(folder, name)) return Status::Ok();
  if (files.count(PlaceholderPath(folder, name))) return Status::Fail("a file that is not the agent's has the placeholder's name");
  files[PlaceholderPath(folder, name)] = NewPlaceholder();
  changes.push_back("placeholder " + name);
  return Status::Ok();
}

// With onlyBesideRealFile, nothing happens unless the real file exists, and an unmarked file at
// the placeholder path is never removed.
Status FakeCloudFiles::RemovePlaceholder(const std::string& folder, const std::string& name, bool onlyBesideRealFile) {
  ++locksTaken;
  if (onlyBesideRealFile && !Find(folder, name)) return Status::Ok();
  if (FindPlaceholder(folder, name)) {
    files.erase(PlaceholderPath(folder, name));
    changes.push_back("unplaceholder " + name);
  }
  return Status::Ok();
}

// The moved flag stays false on every early return. A changed file or a false stillEvicted (asked
// only after the file check) gives Ok with nothing moved, while any file at the aside path, marked
// or not, fails.
Status FakeCloudFiles::SetAside(const std::string& folder, const DiskFile& expected,
                                const std::function<bool()>& stillEvicted, bool* moved) {
  ++locksTaken;
  *moved = false;
  FakeFile* file = Find(folder, expected.name);
  if (!file || !SameFile(Describe(*file, expected.name, false), expected) || !stillEvicted()) return Status::Ok();
  if (files.count(AsidePath(folder, expected.name))) return Status::Fail("a file has the set-aside name");
  if (files.count(PlaceholderPath(folder, expected.name)) && !FindPlaceholder(folder, expected.name)) {
    return Status::Fail("a file that is not the agent's has the placeholder's name");
  }
  *moved = true;
  // The copy keeps bytes, inode and mtime; only its "made" mark is replaced.
  FakeFile& aside = files[AsidePath(folder, expected.name)] = *file;
  aside.attributes["made"] = "aside:" + std::to_string(aside.inode);
  files.erase(PathOf(folder, expected.name));
  if (!FindPlaceholder(folder, expected.name)) files[PlaceholderPath(folder, expected.name)] = NewPlaceholder();
  changes.push_back("aside " + expected.name);
  return Status::Ok();
}

std::optional<DiskFile> FakeCloudFiles::StatAside(const std::string& folder, const std::string& name) {
  if (FakeFile* file = FindAside(folder, name)) return Describe(*file, name, false);
  return std::nullopt;
}

std::vector<std::string> FakeCloudFiles::AsideNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& [path, file] : files) {
    if (!path.starts_with(folder + "/")) continue;
    const std::string relative = path.substr(folder.size() + 1);
    const size_t slash = relative.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : relative.substr(0, slash + 1);
    const std::string base = relative.substr(dir.size());
    // 14 is the dot plus the 13-char ".orvo-pending", so the name needs at least one char;
    // ".a.txt.orvo-pending" (19) gives substr(1, 5) = "a.txt".
    if (base.size() > 14 && base.front() == '.' && base.ends_with(".orvo-pending") && Made(file, "aside")) {
      names.push_back(dir + base.substr(1, base.size() - 14));
    }
  }
  return names;
}

// With no marked aside this is Ok and does nothing. The real file must still match fetched, or the
// call fails and nothing is touched.
Status FakeCloudFiles::KeepAsideAs(const std::string& folder, const std::string& name, const std::string& copyName,
                                   const DiskFile& fetched, bool* dropped) {
  ++locksTaken;
  *dropped = false;
  FakeFile* aside = FindAside(folder, name);
  if (!aside) return Status::Ok();
  FakeFile* real = Find(folder, name);
  if (!real || !SameFile(Describe(*real, name, false), fetched)) return Status::Fail(name + " changed meanwhile");
  // Identical bytes mean the aside copy adds nothing, so it is only dropped; otherwise it becomes
  // an ordinary file at copyName, its mark erased.
  if (real->bytes == aside->bytes) {
    *dropped = true;
    changes.push_back("drop " + name);
  } else {
    if (Find(folder, copyName)) return Status::Fail(copyName + " exists");
    FakeFile& copy = files[folder + "/" + copyName] = *aside;
    copy.attributes.erase("made");
    changes.push_back("keep " + name + " as " + copyName);
  }
  // The placeholder path is erased here whether or not it carries the mark.
  files.erase(AsidePath(folder, name));
  files.erase(PlaceholderPath(folder, name));
  return Status::Ok();
}

Status FakeCloudFiles::Restore(const std::string& folder, const std::string& name,
                               const std::optional<DiskFile>& fetched, bool* dropped) {
  ++locksTaken;
  *dropped = false;
  FakeFile* aside = FindAside(folder, name);
  if (!aside) return Status::Ok();
  FakeFile* real = Find(folder, name);
  // With fetched, the real file must exist and match it; without, no real file may exist.
  if (fetched ? !real || !SameFile(Describe(*real, name, false), *fetched) : real != nullptr) {
    return Status::Fail(name + " changed meanwhile");
  }
  if (real && real->bytes == aside->bytes) {
    *dropped = true;
    changes.push_back("drop " + name);
  } else {
    // Copies the aside back over the real path, replacing a real file whose bytes differ, and
    // erases the mark so it is an ordinary file again.
    FakeFile& back = files[PathOf(folder, name)] = *aside;
    back.attributes.erase("made");
    changes.push_back("restore " + name);
  }
  files.erase(AsidePath(folder, name));
  if (FindPlaceholder(folder, name)) files.erase(PlaceholderPath(folder, name));
  return Status::Ok();
}

Status FakeCloudFiles::CanEvict(const std::string& folder, const std::string& name) {
  const std::string placeholder = PlaceholderPath(folder, name), aside = AsidePath(folder, name);
  // ".orvo-pending" is longer than ".icloud", so only the aside name is measured: a 241-char name
  // gives 1 + 241 + 13 = 255 and fits, 242 does not.
  if (Base(aside).size() > 255) return Status::Fail("its name is too long for the hidden files of an evicted document");
  // A marked placeholder here is fine; only a user's file at that name refuses.
  if (files.count(placeholder) && !FindPlaceholder(folder, name)) return Status::Fail("a file is named " + Base(placeholder));
  if (files.count(aside)) return Status::Fail("a file is named " + Base(aside));
  return Status::Ok();
}

// The folder is not used; body runs only when the ignore list is not a link.
Status FakeCloudFiles::WithIgnoreLock(const std::string&, const std::function<Status()>& body) {
  ++locksTaken;
  if (ignoreListIsLink) return Status::Fail(".stignore is a link; the agent does not edit it");
  return body();
}

Status FakeCloudFiles::WriteIdentity(const std::string& bytes) {
  ++locksTaken;
  identity = bytes;
  changes.push_back("identity");
  return Status::Ok();
}

Status FakeCloudFiles::RemoveIdentity() {
  ++locksTaken;
  identity.reset();
  changes.push_back("no identity");
  return Status::Ok();
}

// Counts no lock and logs no change.
Status FakeCloudFiles::SaveState(const std::string& bytes) {
  state = bytes;
  return Status::Ok();
}

}  // namespace orvo::sync::testing
