#include "fake_cloud_files.h"

namespace orvo::sync::testing {
namespace {

std::string Hidden(const std::string& path, const char* suffix) {
  const size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + suffix;
}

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
  return Hidden(folder + "/" + name, ".icloud");
}

std::string FakeCloudFiles::AsidePath(const std::string& folder, const std::string& name) {
  return Hidden(folder + "/" + name, ".orvo-pending");
}

FakeFile& FakeCloudFiles::Write(const std::string& folder, const std::string& name, const std::string& bytes) {
  FakeFile& file = files[folder + "/" + name];
  file = FakeFile{bytes, nextInode_++, clock_ += 1000, {}};
  return file;
}

FakeFile* FakeCloudFiles::Find(const std::string& folder, const std::string& name) {
  auto it = files.find(folder + "/" + name);
  return it == files.end() ? nullptr : &it->second;
}

FakeFile* FakeCloudFiles::FindPlaceholder(const std::string& folder, const std::string& name) {
  auto it = files.find(PlaceholderPath(folder, name));
  return it == files.end() ? nullptr : &it->second;
}

FakeFile* FakeCloudFiles::FindAside(const std::string& folder, const std::string& name) {
  auto it = files.find(AsidePath(folder, name));
  return it == files.end() ? nullptr : &it->second;
}

std::vector<DiskFile> FakeCloudFiles::Walk(const std::string& folder) {
  std::vector<DiskFile> found;
  for (const auto& [path, file] : files) {
    if (!path.starts_with(folder + "/")) continue;
    const std::string relative = path.substr(folder.size() + 1);
    const size_t slash = relative.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : relative.substr(0, slash + 1);
    const std::string base = relative.substr(dir.size());
    if (base.ends_with(".orvo-pending")) continue;
    if (base.size() >= 9 && base.front() == '.' && base.ends_with(".icloud")) {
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

Status FakeCloudFiles::Evict(const std::string& folder, const DiskFile& expected,
                             const std::function<Status()>& whileLocked) {
  ++locksTaken;
  FakeFile* file = Find(folder, expected.name);
  if (!file || !SameFile(Describe(*file, expected.name, false), expected)) {
    return Status::Fail("it changed after it was checked; it is kept");
  }
  if (Status ready = whileLocked(); !ready) return ready;
  file = Find(folder, expected.name);
  if (!file || !SameFile(Describe(*file, expected.name, false), expected)) {
    return Status::Fail("it changed after it was checked; it is kept");
  }
  files[PlaceholderPath(folder, expected.name)] = FakeFile{"", nextInode_++, clock_ += 1000, {{"status", "not-downloaded"}}};
  files.erase(folder + "/" + expected.name);
  changes.push_back("evict " + expected.name);
  return Status::Ok();
}

Status FakeCloudFiles::MakePlaceholder(const std::string& folder, const std::string& name) {
  ++locksTaken;
  if (Find(folder, name)) return Status::Ok();
  files[PlaceholderPath(folder, name)] = FakeFile{"", nextInode_++, clock_ += 1000, {{"status", "not-downloaded"}}};
  changes.push_back("placeholder " + name);
  return Status::Ok();
}

Status FakeCloudFiles::RemovePlaceholder(const std::string& folder, const std::string& name, bool onlyBesideRealFile) {
  ++locksTaken;
  if (onlyBesideRealFile && !Find(folder, name)) return Status::Ok();
  if (files.erase(PlaceholderPath(folder, name))) changes.push_back("unplaceholder " + name);
  return Status::Ok();
}

Status FakeCloudFiles::SetAside(const std::string& folder, const DiskFile& expected,
                                const std::function<bool()>& stillEvicted, bool* moved) {
  ++locksTaken;
  *moved = false;
  FakeFile* file = Find(folder, expected.name);
  if (!file || !SameFile(Describe(*file, expected.name, false), expected) || !stillEvicted()) return Status::Ok();
  *moved = true;
  files[AsidePath(folder, expected.name)] = *file;
  files.erase(folder + "/" + expected.name);
  if (!FindPlaceholder(folder, expected.name)) {
    files[PlaceholderPath(folder, expected.name)] = FakeFile{"", nextInode_++, clock_ += 1000, {{"status", "not-downloaded"}}};
  }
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
    if (base.size() > 14 && base.front() == '.' && base.ends_with(".orvo-pending")) {
      names.push_back(dir + base.substr(1, base.size() - 14));
    }
  }
  return names;
}

Status FakeCloudFiles::KeepAsideAs(const std::string& folder, const std::string& name, const std::string& copyName,
                                   const DiskFile& fetched, bool* dropped) {
  ++locksTaken;
  *dropped = false;
  FakeFile* aside = FindAside(folder, name);
  if (!aside) return Status::Ok();
  FakeFile* real = Find(folder, name);
  if (!real || !SameFile(Describe(*real, name, false), fetched)) return Status::Fail(name + " changed meanwhile");
  if (real->bytes == aside->bytes) {
    *dropped = true;
    changes.push_back("drop " + name);
  } else {
    if (Find(folder, copyName)) return Status::Fail(copyName + " exists");
    files[folder + "/" + copyName] = *aside;
    changes.push_back("keep " + name + " as " + copyName);
  }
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
  if (fetched ? !real || !SameFile(Describe(*real, name, false), *fetched) : real != nullptr) {
    return Status::Fail(name + " changed meanwhile");
  }
  if (real && real->bytes == aside->bytes) {
    *dropped = true;
    changes.push_back("drop " + name);
  } else {
    files[folder + "/" + name] = *aside;
    changes.push_back("restore " + name);
  }
  files.erase(AsidePath(folder, name));
  files.erase(PlaceholderPath(folder, name));
  return Status::Ok();
}

Status FakeCloudFiles::WithIgnoreLock(const std::string&, const std::function<Status()>& body) {
  ++locksTaken;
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

Status FakeCloudFiles::SaveState(const std::string& bytes) {
  state = bytes;
  return Status::Ok();
}

}  // namespace orvo::sync::testing
