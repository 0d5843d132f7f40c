#include "linux_cloud_files.h"

#include <dirent.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "orvo_icloud/platform/linux/cloud_layout.h"
#include "orvo_icloud/platform/linux/coordination.h"

namespace orvo::sync {
namespace {

namespace layout = orvo::platform::linux_impl;

constexpr const char* kPlaceholderSuffix = ".icloud";
constexpr const char* kAsideSuffix = ".orvo-pending";
constexpr size_t kMaxNameBytes = 255;

std::string Join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// "dir/.base<suffix>" for "dir/base".
std::string Hidden(const std::string& path, const char* suffix) {
  const size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + suffix;
}

std::string Errno(const std::string& what, int error) { return what + ": " + std::strerror(error); }

std::optional<std::string> Attribute(const std::string& path, const char* name) {
  char buffer[256];
  const ssize_t length = lgetxattr(path.c_str(), name, buffer, sizeof buffer);
  if (length < 0 && errno == ERANGE) return std::string(sizeof buffer, '?');
  if (length < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(length));
}

bool HasCloudAttributes(const std::string& path) {
  char names[1024];
  const ssize_t length = llistxattr(path.c_str(), names, sizeof names);
  if (length < 0) return errno == ERANGE;
  for (ssize_t i = 0; i < length;) {
    std::string_view name(names + i);
    if (name.starts_with("user.cloud.")) return true;
    i += static_cast<ssize_t>(name.size()) + 1;
  }
  return false;
}

std::optional<DiskFile> Describe(const std::string& path, const std::string& name, bool placeholder) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  DiskFile file;
  file.name = name;
  file.placeholder = placeholder;
  file.size = info.st_size;
  file.mtimeNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  file.inode = info.st_ino;
  if (HasCloudAttributes(path)) {
    file.status = Attribute(path, layout::kStatusAttribute);
    file.uploaded = Attribute(path, layout::kUploadedAttribute);
    file.uploadError = Attribute(path, layout::kUploadErrorAttribute);
    file.downloadRequested = Attribute(path, layout::kDownloadRequestedAttribute) == std::string("1");
  }
  return file;
}

bool StillSame(const std::string& path, const DiskFile& expected) {
  std::optional<DiskFile> now = Describe(path, expected.name, false);
  return now && SameFile(*now, expected);
}

Status SetAttribute(const std::string& path, const char* name, const std::optional<std::string>& value) {
  if (value) {
    if (lsetxattr(path.c_str(), name, value->data(), value->size(), 0) != 0) {
      return Status::Fail(Errno("could not set " + std::string(name) + " on " + path, errno));
    }
  } else if (lremovexattr(path.c_str(), name) != 0 && errno != ENODATA) {
    return Status::Fail(Errno("could not remove " + std::string(name) + " from " + path, errno));
  }
  return Status::Ok();
}

void SyncFolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Runs `body` holding the exclusive lock of the item at `path` (and the shared locks of
// the folders above it).
Status Locked(const std::string& path, const std::function<Status()>& body) {
  Status result;
  platform::ErrorPtr error = layout::WithLocks({{path, true}}, [&] { result = body(); });
  if (error) return Status::Fail(error->description);
  return result;
}

// The file's lock and its folder's ignore list's lock, taken together in the protocol's
// one order.
Status LockedWithIgnores(const std::string& path, const std::string& folder, const std::function<Status()>& body) {
  Status result;
  platform::ErrorPtr error =
      layout::WithLocks({{path, true}, {folder + "/.stignore", true}}, [&] { result = body(); });
  if (error) return Status::Fail(error->description);
  return result;
}

Status MakePlaceholderFile(const std::string& placeholder) {
  const int fd = open(placeholder.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Status::Fail(Errno("could not make " + placeholder, errno));
  close(fd);
  return SetAttribute(placeholder, layout::kStatusAttribute, std::string("not-downloaded"));
}

// Reads until `size` bytes or the end; the count, or -1 on an error.
ssize_t ReadFull(int fd, char* buffer, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    const ssize_t n = read(fd, buffer + filled, size - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(filled);
}

bool SameBytes(const std::string& a, const std::string& b) {
  const int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  const int fb = open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  bool same = fa >= 0 && fb >= 0;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (same) {
    const ssize_t na = ReadFull(fa, ba.data(), ba.size());
    const ssize_t nb = ReadFull(fb, bb.data(), bb.size());
    same = na >= 0 && na == nb && std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) == 0;
    if (na <= 0) break;
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

// Every regular file below `folder` with its folder-relative name; Syncthing's own
// folders at the top are passed over, links are not followed.
void WalkFiles(const std::string& folder, const std::function<void(const std::string&, const std::string&)>& visit) {
  std::error_code error;
  auto options = std::filesystem::directory_options::skip_permission_denied;
  std::filesystem::recursive_directory_iterator it(folder, options, error), end;
  for (; !error && it != end; it.increment(error)) {
    const std::filesystem::path& entry = it->path();
    const std::string base = entry.filename().string();
    std::error_code typeError;
    const auto status = it->symlink_status(typeError);
    if (typeError) continue;
    if (std::filesystem::is_directory(status)) {
      if (it.depth() == 0 && (base == ".stfolder" || base == ".stversions")) it.disable_recursion_pending();
      continue;
    }
    if (!std::filesystem::is_regular_file(status)) continue;
    const std::string path = entry.string();
    visit(path, path.substr(folder.size() + 1));
  }
}

std::string ParentOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

// Ends a set-aside file's wait: dropped when the file at the name has its very bytes,
// otherwise moved back over the name (`copyName` null) or kept as `copyName`, never over
// a file of that name (the fetched version stays, and a write beside it is not lost).
Status SettleAside(const std::string& folder, const std::string& name, const std::string* copyName,
                   const std::optional<DiskFile>& expected, bool* dropped) {
  const std::string path = Join(folder, name);
  const std::string aside = Hidden(path, kAsideSuffix);
  *dropped = false;
  return Locked(path, [&]() -> Status {
    struct stat info {};
    if (lstat(aside.c_str(), &info) != 0) return Status::Ok();
    struct stat real {};
    const bool present = lstat(path.c_str(), &real) == 0;
    const bool fetched = present && S_ISREG(real.st_mode);
    if (expected ? !StillSame(path, *expected) : present) {
      return Status::Fail(path + " changed since it was looked at; it is looked at again");
    }
    if (fetched && real.st_size == info.st_size && SameBytes(aside, path)) {
      // The eviction was cut short, or the write was the same bytes: no new version.
      *dropped = true;
      if (unlink(aside.c_str()) != 0) return Status::Fail(Errno("could not delete " + aside, errno));
    } else if (copyName) {
      const std::string copy = Join(folder, *copyName);
      if (renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE) != 0) {
        return Status::Fail(Errno("could not keep " + aside + " as " + copy, errno));
      }
    } else if (rename(aside.c_str(), path.c_str()) != 0) {
      return Status::Fail(Errno("could not move " + aside + " back", errno));
    }
    const std::string placeholder = Hidden(path, kPlaceholderSuffix);
    if (lstat(placeholder.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(placeholder.c_str());
    SyncFolderOf(path);
    return Status::Ok();
  });
}

}  // namespace

std::optional<std::string> DefaultStateFile() {
  std::optional<std::string> base = layout::AbsoluteVariable("XDG_STATE_HOME");
  if (!base) {
    std::optional<std::string> home = layout::HomeDirectory();
    if (!home) return std::nullopt;
    base = *home + "/.local/state";
  }
  return *base + "/orvo-sync-agent/state.json";
}

std::optional<std::string> LinuxCloudFiles::CloudRoot() { return layout::CloudRoot(); }

std::vector<DiskFile> LinuxCloudFiles::Walk(const std::string& folder) {
  std::vector<DiskFile> files;
  WalkFiles(folder, [&](const std::string& path, const std::string& relative) {
    const std::string dir = ParentOf(relative);
    const std::string base = relative.substr(dir.size());
    if (base == ".stignore" || base.starts_with(".syncthing.") || base.ends_with(".orvo-tmp") ||
        base.ends_with(".orvo-copy") || base.ends_with(kAsideSuffix)) {
      return;
    }
    const bool placeholder = base.size() >= 9 && base.front() == '.' && base.ends_with(kPlaceholderSuffix);
    const std::string name = placeholder ? dir + base.substr(1, base.size() - 8) : relative;
    if (std::optional<DiskFile> file = Describe(path, name, placeholder)) files.push_back(std::move(*file));
  });
  return files;
}

std::optional<DiskFile> LinuxCloudFiles::Stat(const std::string& folder, const std::string& name) {
  return Describe(Join(folder, name), name, false);
}

std::optional<DiskFile> LinuxCloudFiles::StatPlaceholder(const std::string& folder, const std::string& name) {
  return Describe(Hidden(Join(folder, name), kPlaceholderSuffix), name, true);
}

Status LinuxCloudFiles::Apply(const std::string& folder, const DiskFile& expected, const SyncState& state) {
  const std::string path = Join(folder, expected.name);
  return Locked(path, [&]() -> Status {
    // Replaced meanwhile: the new file gets its own turn.
    if (!StillSame(path, expected)) return Status::Ok();
    if (Status s = SetAttribute(path, layout::kStatusAttribute, state.status); !s) return s;
    if (Status s = SetAttribute(path, layout::kUploadedAttribute,
                                state.uploaded ? std::optional<std::string>("1") : std::nullopt);
        !s) {
      return s;
    }
    std::optional<std::string> error;
    if (state.uploadError) error = std::to_string(*state.uploadError);
    if (Status s = SetAttribute(path, layout::kUploadErrorAttribute, error); !s) return s;
    if (state.clearDownloadRequest) return SetAttribute(path, layout::kDownloadRequestedAttribute, std::nullopt);
    return Status::Ok();
  });
}

Status LinuxCloudFiles::Evict(const std::string& folder, const DiskFile& expected,
                              const std::function<Status()>& whileLocked) {
  const std::string path = Join(folder, expected.name);
  return LockedWithIgnores(path, folder, [&]() -> Status {
    if (!StillSame(path, expected)) return Status::Fail("it changed after it was checked; it is kept");
    if (Status ready = whileLocked(); !ready) return ready;
    // The placeholder first: cut short here, the path has both, and the content stays.
    if (Status made = MakePlaceholderFile(Hidden(path, kPlaceholderSuffix)); !made) return made;
    if (unlink(path.c_str()) != 0) return Status::Fail(Errno("could not delete " + path, errno));
    SyncFolderOf(path);
    return Status::Ok();
  });
}

Status LinuxCloudFiles::MakePlaceholder(const std::string& folder, const std::string& name) {
  const std::string path = Join(folder, name);
  return Locked(path, [&]() -> Status {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) return Status::Ok();  // real content is there
    const std::string parent = std::filesystem::path(path).parent_path().string();
    if (stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return Status::Ok();
    return MakePlaceholderFile(Hidden(path, kPlaceholderSuffix));
  });
}

Status LinuxCloudFiles::RemovePlaceholder(const std::string& folder, const std::string& name,
                                          bool onlyBesideRealFile) {
  const std::string path = Join(folder, name);
  return Locked(path, [&]() -> Status {
    struct stat info {};
    if (onlyBesideRealFile && lstat(path.c_str(), &info) != 0) return Status::Ok();
    const std::string placeholder = Hidden(path, kPlaceholderSuffix);
    if (lstat(placeholder.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return Status::Ok();
    if (unlink(placeholder.c_str()) != 0 && errno != ENOENT) {
      return Status::Fail(Errno("could not delete " + placeholder, errno));
    }
    return Status::Ok();
  });
}

Status LinuxCloudFiles::SetAside(const std::string& folder, const DiskFile& expected,
                                 const std::function<bool()>& stillEvicted, bool* moved) {
  const std::string path = Join(folder, expected.name);
  const std::string aside = Hidden(path, kAsideSuffix);
  *moved = false;
  if (std::filesystem::path(aside).filename().string().size() > kMaxNameBytes) {
    return Status::Fail("the name is too long to set the file aside");
  }
  return LockedWithIgnores(path, folder, [&]() -> Status {
    if (!StillSame(path, expected) || !stillEvicted()) return Status::Ok();
    // Meanwhile the path shows as not downloaded, never as missing: the placeholder is
    // there before the file moves (with both present, the file is what is listed).
    const std::string placeholder = Hidden(path, kPlaceholderSuffix);
    struct stat info {};
    const bool madePlaceholder = lstat(placeholder.c_str(), &info) != 0;
    if (madePlaceholder) {
      if (Status made = MakePlaceholderFile(placeholder); !made) return made;
    }
    if (rename(path.c_str(), aside.c_str()) != 0) {
      const int error = errno;
      if (madePlaceholder) unlink(placeholder.c_str());
      return Status::Fail(Errno("could not move " + path, error));
    }
    *moved = true;
    SyncFolderOf(path);
    return Status::Ok();
  });
}

std::optional<DiskFile> LinuxCloudFiles::StatAside(const std::string& folder, const std::string& name) {
  return Describe(Hidden(Join(folder, name), kAsideSuffix), name, false);
}

std::vector<std::string> LinuxCloudFiles::AsideNames(const std::string& folder) {
  std::vector<std::string> names;
  WalkFiles(folder, [&](const std::string&, const std::string& relative) {
    const std::string dir = ParentOf(relative);
    const std::string base = relative.substr(dir.size());
    if (base.size() > 14 && base.front() == '.' && base.ends_with(kAsideSuffix)) {
      names.push_back(dir + base.substr(1, base.size() - 14));
    }
  });
  return names;
}

Status LinuxCloudFiles::Restore(const std::string& folder, const std::string& name,
                                const std::optional<DiskFile>& fetched, bool* dropped) {
  return SettleAside(folder, name, nullptr, fetched, dropped);
}

Status LinuxCloudFiles::KeepAsideAs(const std::string& folder, const std::string& name,
                                    const std::string& copyName, const DiskFile& fetched, bool* dropped) {
  return SettleAside(folder, name, &copyName, fetched, dropped);
}

Status LinuxCloudFiles::WithIgnoreLock(const std::string& folder, const std::function<Status()>& body) {
  return Locked(folder + "/.stignore", body);
}

std::optional<std::string> LinuxCloudFiles::ReadIdentity() {
  std::optional<platform::IdentityToken> token = layout::ReadIdentityToken();
  if (!token) return std::nullopt;
  return std::string(token->bytes.begin(), token->bytes.end());
}

namespace {

Status WriteAtomically(const std::string& path, const std::string& temporary, const std::string& bytes,
                       mode_t mode) {
  unlink(temporary.c_str());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Status::Fail(Errno("could not create " + temporary, errno));
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      close(fd);
      unlink(temporary.c_str());
      return Status::Fail(Errno("could not write " + temporary, error));
    }
    written += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    return Status::Fail(Errno("could not flush " + temporary, error));
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    return Status::Fail(Errno("could not rename " + temporary, error));
  }
  SyncFolderOf(path);
  return Status::Ok();
}

}  // namespace

Status LinuxCloudFiles::WriteIdentity(const std::string& bytes) {
  std::optional<std::string> root = layout::CloudRoot();
  if (!root) return Status::Fail("no cloud root");
  std::error_code ignored;
  std::filesystem::create_directories(*root, ignored);
  const std::string path = *root + "/.identity";
  // The lock protocol's temporary name: only a holder of the item's lock writes it.
  return Locked(path, [&] { return WriteAtomically(path, *root + "/..identity.orvo-tmp", bytes, 0600); });
}

Status LinuxCloudFiles::RemoveIdentity() {
  std::optional<std::string> root = layout::CloudRoot();
  if (!root) return Status::Ok();
  const std::string path = *root + "/.identity";
  return Locked(path, [&]() -> Status {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return Status::Fail(Errno("could not delete " + path, errno));
    return Status::Ok();
  });
}

std::optional<std::string> LinuxCloudFiles::LoadState() {
  const int fd = open(stateFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return bytes;
}

Status LinuxCloudFiles::SaveState(const std::string& bytes) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(stateFile_).parent_path();
  std::filesystem::create_directories(folder, error);
  if (error) return Status::Fail("could not make " + folder.string() + ": " + error.message());
  return WriteAtomically(stateFile_, stateFile_ + ".tmp", bytes, 0600);
}

}  // namespace orvo::sync
