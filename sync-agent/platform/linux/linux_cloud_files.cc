#include "linux_cloud_files.h"

#include <dirent.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "orvo_icloud/platform/linux/cloud_layout.h"
#include "orvo_icloud/platform/linux/coordination.h"
#include "orvo_icloud/platform/linux/file_descriptor.h"
#include "orvo_icloud/platform/linux/open_beneath.h"
#include "served_folders.h"

namespace orvo::sync {
namespace {

namespace layout = orvo::platform::linux_impl;
using layout::FileDescriptor;

constexpr const char* kPlaceholderSuffix = ".icloud";
constexpr const char* kAsideSuffix = ".orvo-pending";
// Marks a placeholder or set-aside file as the agent's own: "<kind>:<inode>". A file of
// the user's with such a name has none, and a copy of one (cp -a) has another inode, so
// the agent never deletes, renames or restores what it did not make.
constexpr const char* kMadeAttribute = "user.orvo-sync-agent.made";
constexpr const char* kPlaceholderKind = "placeholder";
constexpr const char* kAsideKind = "aside";
constexpr size_t kMaxNameBytes = 255;

std::string Join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// ".base<suffix>" for "base".
std::string Hidden(const std::string& base, const char* suffix) { return "." + base + suffix; }

std::string Errno(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// The name `base` inside the open folder `dir`, as a path the *xattr calls take: the
// folder stays the one opened, the name itself is not followed (l* calls).
std::string InFolder(int dir, const std::string& base) {
  return "/proc/self/fd/" + std::to_string(dir) + "/" + base;
}

// The folder that holds a folder-relative name, opened beneath the served folder
// without following any link, and the name's last component.
struct Place {
  FileDescriptor dir;
  std::string base;
};

std::optional<Place> Open(const std::string& folder, const std::string& name) {
  const size_t slash = name.rfind('/');
  Place place;
  place.base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (place.base.empty() || place.base == "." || place.base == ".." || name.front() == '/') return std::nullopt;
  FileDescriptor top(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return std::nullopt;
  if (slash == std::string::npos) {
    place.dir = std::move(top);
  } else {
    place.dir = layout::OpenBeneath(top.get(), name.substr(0, slash), O_RDONLY | O_DIRECTORY);
    if (!place.dir) return std::nullopt;
  }
  return place;
}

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

std::string MadeMark(const char* kind, ino_t inode) { return std::string(kind) + ":" + std::to_string(inode); }

// Whether `base` in `dir` is a regular file the agent made as `kind`.
bool Made(int dir, const std::string& base, const char* kind) {
  struct stat info {};
  if (fstatat(dir, base.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return false;
  return Attribute(InFolder(dir, base), kMadeAttribute) == MadeMark(kind, info.st_ino);
}

bool Exists(int dir, const std::string& base) {
  struct stat info {};
  return fstatat(dir, base.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<DiskFile> Describe(int dir, const std::string& base, const std::string& name, bool placeholder) {
  struct stat info {};
  if (fstatat(dir, base.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  DiskFile file;
  file.name = name;
  file.placeholder = placeholder;
  file.size = info.st_size;
  file.mtimeNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  file.inode = info.st_ino;
  const std::string path = InFolder(dir, base);
  if (HasCloudAttributes(path)) {
    file.status = Attribute(path, layout::kStatusAttribute);
    file.uploaded = Attribute(path, layout::kUploadedAttribute);
    file.uploadError = Attribute(path, layout::kUploadErrorAttribute);
    file.downloadRequested = Attribute(path, layout::kDownloadRequestedAttribute) == std::string("1");
  }
  return file;
}

bool StillSame(const Place& place, const DiskFile& expected) {
  std::optional<DiskFile> now = Describe(place.dir.get(), place.base, expected.name, false);
  return now && SameFile(*now, expected);
}

// Opens a regular file for its attributes or bytes: never a named pipe, socket or
// device, and no wait for a writer on the way.
FileDescriptor OpenRegular(int dir, const std::string& base) {
  FileDescriptor fd(openat(dir, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (fd && (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) return FileDescriptor();
  return fd;
}

Status SetAttribute(int fd, const std::string& what, const char* name, const std::optional<std::string>& value) {
  if (value) {
    if (fsetxattr(fd, name, value->data(), value->size(), 0) != 0) {
      return Status::Fail(Errno("could not set " + std::string(name) + " on " + what, errno));
    }
  } else if (fremovexattr(fd, name) != 0 && errno != ENODATA) {
    return Status::Fail(Errno("could not remove " + std::string(name) + " from " + what, errno));
  }
  return Status::Ok();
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

// The placeholder appears whole: made unnamed, marked, and only then given its name, so
// a kill on the way leaves nothing the agent would take for a file of the user's. A file
// system without unnamed files gets it made in place.
Status MakePlaceholderFile(int dir, const std::string& base, const std::string& what) {
  const std::string name = Hidden(base, kPlaceholderSuffix);
  auto mark = [&](int fd) -> Status {
    struct stat info {};
    if (fstat(fd, &info) != 0) return Status::Fail(Errno("could not look at " + what, errno));
    if (Status s = SetAttribute(fd, what, layout::kStatusAttribute, std::string("not-downloaded")); !s) return s;
    return SetAttribute(fd, what, kMadeAttribute, MadeMark(kPlaceholderKind, info.st_ino));
  };
  FileDescriptor unnamed(openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (unnamed) {
    if (Status marked = mark(unnamed.get()); !marked) return marked;
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed.get());
    if (linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return Status::Fail(Errno("could not make the placeholder of " + what, errno));
    }
    return Status::Ok();
  }
  FileDescriptor fd(openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!fd) return Status::Fail(Errno("could not make the placeholder of " + what, errno));
  if (Status marked = mark(fd.get()); !marked) {
    unlinkat(dir, name.c_str(), 0);
    return marked;
  }
  return Status::Ok();
}

// The agent's placeholder of `base` is there, or made now; a file of the user's under
// the placeholder's name is left alone and refused. `*made` says whether it is new.
Status EnsurePlaceholder(int dir, const std::string& base, const std::string& what, bool* made) {
  *made = false;
  const std::string name = Hidden(base, kPlaceholderSuffix);
  if (Made(dir, name, kPlaceholderKind)) return Status::Ok();
  if (Exists(dir, name)) return Status::Fail("a file that is not the agent's has the name of " + what + "'s placeholder");
  if (Status made_ = MakePlaceholderFile(dir, base, what); !made_) return made_;
  *made = true;
  return Status::Ok();
}

void RemoveOurPlaceholder(int dir, const std::string& base) {
  const std::string name = Hidden(base, kPlaceholderSuffix);
  if (Made(dir, name, kPlaceholderKind)) unlinkat(dir, name.c_str(), 0);
}

void SyncFolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  FileDescriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) fsync(fd.get());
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

bool SameBytes(int dir, const std::string& a, const std::string& b) {
  FileDescriptor fa = OpenRegular(dir, a), fb = OpenRegular(dir, b);
  bool same = fa && fb;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (same) {
    const ssize_t na = ReadFull(fa.get(), ba.data(), ba.size());
    const ssize_t nb = ReadFull(fb.get(), bb.data(), bb.size());
    same = na >= 0 && na == nb && std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) == 0;
    if (na <= 0) break;
  }
  return same;
}

// Every regular file below the open folder, with its folder and folder-relative name;
// Syncthing's own folders at the top are passed over, no link is followed and no
// folder left.
void WalkFiles(int folder, const std::string& prefix,
               const std::function<void(int dir, const std::string& base, const std::string& relative)>& visit) {
  FileDescriptor own(fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!own) return;
  DIR* listing = fdopendir(own.get());
  if (listing == nullptr) return;
  own.Release();
  const int dir = dirfd(listing);
  while (dirent* entry = readdir(listing)) {
    const std::string base = entry->d_name;
    if (base == "." || base == "..") continue;
    struct stat info {};
    if (fstatat(dir, base.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISDIR(info.st_mode)) {
      if (prefix.empty() && (base == ".stfolder" || base == ".stversions")) continue;
      FileDescriptor child(openat(dir, base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child) WalkFiles(child.get(), prefix + base + "/", visit);
    } else if (S_ISREG(info.st_mode)) {
      visit(dir, base, prefix + base);
    }
  }
  closedir(listing);
}

std::string ParentOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

// The name a hidden ".<name><suffix>" stands for, when `base` is one.
std::optional<std::string> HiddenTarget(const std::string& base, std::string_view suffix) {
  if (base.size() < suffix.size() + 2 || base.front() != '.' || !base.ends_with(suffix)) return std::nullopt;
  return base.substr(1, base.size() - suffix.size() - 1);
}

// Ends the wait of a file the agent set aside: dropped when the file at the name has its
// very bytes, otherwise moved back over the name (`copyName` null) or kept as `copyName`
// beside it, never over a file of that name (the fetched version stays, and a write
// beside it is not lost). `expected` is what was looked at under the name (nothing: no
// file); anything else there by now is left for another look.
Status SettleAside(const std::string& folder, const std::string& name, const std::string* copyName,
                   const std::optional<DiskFile>& expected, bool* dropped) {
  *dropped = false;
  return Locked(Join(folder, name), [&]() -> Status {
    std::optional<Place> place = Open(folder, name);
    if (!place) return Status::Ok();
    const int dir = place->dir.get();
    const std::string aside = Hidden(place->base, kAsideSuffix);
    if (!Made(dir, aside, kAsideKind)) return Status::Ok();  // not one the agent set aside
    struct stat info {}, real {};
    fstatat(dir, aside.c_str(), &info, AT_SYMLINK_NOFOLLOW);
    const bool present = fstatat(dir, place->base.c_str(), &real, AT_SYMLINK_NOFOLLOW) == 0;
    if (expected ? !StillSame(*place, *expected) : present) {
      return Status::Fail(name + " changed since it was looked at; it is looked at again");
    }
    if (present && S_ISREG(real.st_mode) && real.st_size == info.st_size && SameBytes(dir, aside, place->base)) {
      // The eviction was cut short, or the write was the same bytes: no new version.
      *dropped = true;
      if (unlinkat(dir, aside.c_str(), 0) != 0) return Status::Fail(Errno("could not delete " + aside, errno));
    } else {
      std::string target = place->base;
      if (copyName) {
        // The copy sits beside the name, in the folder already opened.
        if (ParentOf(*copyName) != ParentOf(name)) return Status::Fail(*copyName + " is not beside " + name);
        target = copyName->substr(ParentOf(*copyName).size());
      }
      if (renameat2(dir, aside.c_str(), dir, target.c_str(), copyName ? RENAME_NOREPLACE : 0) != 0) {
        return Status::Fail(Errno("could not move " + name + (copyName ? " aside to " + *copyName : " back"), errno));
      }
      // The mark goes once the file has its new name: cut short before, it stays the
      // agent's and is settled on the next look.
      if (FileDescriptor fd = OpenRegular(dir, target)) SetAttribute(fd.get(), name, kMadeAttribute, std::nullopt);
    }
    RemoveOurPlaceholder(dir, place->base);
    fsync(dir);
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
  FileDescriptor top(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return files;
  WalkFiles(top.get(), "", [&](int dir, const std::string& base, const std::string& relative) {
    const std::string parent = ParentOf(relative);
    if (IsSyncthingFile(relative) || base.ends_with(".orvo-tmp") || base.ends_with(".orvo-copy")) return;
    if (HiddenTarget(base, kAsideSuffix) && Made(dir, base, kAsideKind)) return;
    std::optional<std::string> target = HiddenTarget(base, kPlaceholderSuffix);
    const bool placeholder = target && Made(dir, base, kPlaceholderKind);
    const std::string name = placeholder ? parent + *target : relative;
    if (std::optional<DiskFile> file = Describe(dir, base, name, placeholder)) files.push_back(std::move(*file));
  });
  return files;
}

std::optional<DiskFile> LinuxCloudFiles::Stat(const std::string& folder, const std::string& name) {
  std::optional<Place> place = Open(folder, name);
  if (!place) return std::nullopt;
  return Describe(place->dir.get(), place->base, name, false);
}

std::optional<DiskFile> LinuxCloudFiles::StatPlaceholder(const std::string& folder, const std::string& name) {
  std::optional<Place> place = Open(folder, name);
  if (!place) return std::nullopt;
  const std::string hidden = Hidden(place->base, kPlaceholderSuffix);
  if (!Made(place->dir.get(), hidden, kPlaceholderKind)) return std::nullopt;
  return Describe(place->dir.get(), hidden, name, true);
}

Status LinuxCloudFiles::CanEvict(const std::string& folder, const std::string& name) {
  std::optional<Place> place = Open(folder, name);
  if (!place) return Status::Fail("it is not a file in the folder (a link on the way?)");
  const int dir = place->dir.get();
  const std::string placeholder = Hidden(place->base, kPlaceholderSuffix);
  const std::string aside = Hidden(place->base, kAsideSuffix);
  // Both hidden names must be possible: a write over the placeholder later sets the new
  // content aside under the longer one.
  if (std::max(placeholder.size(), aside.size()) > kMaxNameBytes) {
    return Status::Fail("its name is too long for the hidden files of an evicted document");
  }
  if (Exists(dir, placeholder) && !Made(dir, placeholder, kPlaceholderKind)) {
    return Status::Fail("a file that is not the agent's is named " + placeholder);
  }
  if (Exists(dir, aside)) return Status::Fail("a file is named " + aside);
  return Status::Ok();
}

Status LinuxCloudFiles::Apply(const std::string& folder, const DiskFile& expected, const SyncState& state) {
  return Locked(Join(folder, expected.name), [&]() -> Status {
    std::optional<Place> place = Open(folder, expected.name);
    if (!place) return Status::Ok();  // gone, or a link on the way: nothing of ours
    FileDescriptor fd = OpenRegular(place->dir.get(), place->base);
    struct stat info {};
    // Replaced meanwhile: the new file gets its own turn.
    if (!fd || fstat(fd.get(), &info) != 0 || !StillSame(*place, expected) || info.st_ino != expected.inode) {
      return Status::Ok();
    }
    const std::string& what = expected.name;
    if (Status s = SetAttribute(fd.get(), what, layout::kStatusAttribute, state.status); !s) return s;
    if (Status s = SetAttribute(fd.get(), what, layout::kUploadedAttribute,
                                state.uploaded ? std::optional<std::string>("1") : std::nullopt);
        !s) {
      return s;
    }
    std::optional<std::string> error;
    if (state.uploadError) error = std::to_string(*state.uploadError);
    if (Status s = SetAttribute(fd.get(), what, layout::kUploadErrorAttribute, error); !s) return s;
    if (state.clearDownloadRequest) return SetAttribute(fd.get(), what, layout::kDownloadRequestedAttribute, std::nullopt);
    return Status::Ok();
  });
}

Status LinuxCloudFiles::Evict(const std::string& folder, const DiskFile& expected,
                              const std::function<Status()>& whileLocked) {
  return LockedWithIgnores(Join(folder, expected.name), folder, [&]() -> Status {
    std::optional<Place> place = Open(folder, expected.name);
    if (!place || !StillSame(*place, expected)) return Status::Fail("it changed after it was checked; it is kept");
    if (Status ready = whileLocked(); !ready) return ready;
    const int dir = place->dir.get();
    // The placeholder first: cut short here, the path has both, and the content stays.
    bool made = false;
    if (Status placeholder = EnsurePlaceholder(dir, place->base, expected.name, &made); !placeholder) return placeholder;
    // Looked at once more right before the copy goes: bytes written in place since the
    // check (a writer that takes no lock) are never deleted.
    if (!StillSame(*place, expected)) {
      if (made) RemoveOurPlaceholder(dir, place->base);
      return Status::Fail("it changed after it was checked; it is kept");
    }
    if (unlinkat(dir, place->base.c_str(), 0) != 0) {
      const int error = errno;
      if (made) RemoveOurPlaceholder(dir, place->base);
      return Status::Fail(Errno("could not delete " + expected.name, error));
    }
    fsync(dir);
    return Status::Ok();
  });
}

Status LinuxCloudFiles::MakePlaceholder(const std::string& folder, const std::string& name) {
  return Locked(Join(folder, name), [&]() -> Status {
    std::optional<Place> place = Open(folder, name);
    if (!place) return Status::Ok();  // its folder is not there (or is a link): nothing to stand in
    if (Exists(place->dir.get(), place->base)) return Status::Ok();  // real content is there
    bool made = false;
    return EnsurePlaceholder(place->dir.get(), place->base, name, &made);
  });
}

Status LinuxCloudFiles::RemovePlaceholder(const std::string& folder, const std::string& name,
                                          bool onlyBesideRealFile) {
  return Locked(Join(folder, name), [&]() -> Status {
    std::optional<Place> place = Open(folder, name);
    if (!place) return Status::Ok();
    if (onlyBesideRealFile && !Exists(place->dir.get(), place->base)) return Status::Ok();
    const std::string hidden = Hidden(place->base, kPlaceholderSuffix);
    if (!Made(place->dir.get(), hidden, kPlaceholderKind)) return Status::Ok();  // not ours: kept
    if (unlinkat(place->dir.get(), hidden.c_str(), 0) != 0 && errno != ENOENT) {
      return Status::Fail(Errno("could not delete the placeholder of " + name, errno));
    }
    return Status::Ok();
  });
}

Status LinuxCloudFiles::SetAside(const std::string& folder, const DiskFile& expected,
                                 const std::function<bool()>& stillEvicted, bool* moved) {
  *moved = false;
  return LockedWithIgnores(Join(folder, expected.name), folder, [&]() -> Status {
    std::optional<Place> place = Open(folder, expected.name);
    if (!place || !StillSame(*place, expected) || !stillEvicted()) return Status::Ok();
    const int dir = place->dir.get();
    const std::string aside = Hidden(place->base, kAsideSuffix);
    if (aside.size() > kMaxNameBytes) return Status::Fail("the name is too long to set the file aside");
    if (Exists(dir, aside)) return Status::Fail("a file is already named " + aside + "; it is kept");
    // Meanwhile the path shows as not downloaded, never as missing: the placeholder is
    // there before the file moves (with both present, the file is what is listed).
    bool madePlaceholder = false;
    if (Status made = EnsurePlaceholder(dir, place->base, expected.name, &madePlaceholder); !made) return made;
    FileDescriptor fd = OpenRegular(dir, place->base);
    struct stat info {};
    Status marked = !fd || fstat(fd.get(), &info) != 0 || info.st_ino != expected.inode
                        ? Status::Fail("it changed after it was checked")
                        : SetAttribute(fd.get(), expected.name, kMadeAttribute, MadeMark(kAsideKind, info.st_ino));
    if (marked && renameat2(dir, place->base.c_str(), dir, aside.c_str(), RENAME_NOREPLACE) == 0) {
      *moved = true;
      fsync(dir);
      return Status::Ok();
    }
    const Status failed = marked ? Status::Fail(Errno("could not move " + expected.name + " aside", errno)) : marked;
    if (fd) SetAttribute(fd.get(), expected.name, kMadeAttribute, std::nullopt);
    if (madePlaceholder) RemoveOurPlaceholder(dir, place->base);
    return failed;
  });
}

std::optional<DiskFile> LinuxCloudFiles::StatAside(const std::string& folder, const std::string& name) {
  std::optional<Place> place = Open(folder, name);
  if (!place) return std::nullopt;
  const std::string aside = Hidden(place->base, kAsideSuffix);
  if (!Made(place->dir.get(), aside, kAsideKind)) return std::nullopt;
  return Describe(place->dir.get(), aside, name, false);
}

std::vector<std::string> LinuxCloudFiles::AsideNames(const std::string& folder) {
  std::vector<std::string> names;
  FileDescriptor top(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return names;
  WalkFiles(top.get(), "", [&](int dir, const std::string& base, const std::string& relative) {
    std::optional<std::string> target = HiddenTarget(base, kAsideSuffix);
    if (target && Made(dir, base, kAsideKind)) names.push_back(ParentOf(relative) + *target);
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
  return Locked(folder + "/.stignore", [&]() -> Status {
    // Syncthing writes the list by replacing the file: a link would become a file, and
    // what it pointed at would stay as it was. Such a list is left to its owner.
    struct stat info {};
    if (lstat((folder + "/.stignore").c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      return Status::Fail(".stignore is a link or not a file; the agent does not edit it");
    }
    return body();
  });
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
  FileDescriptor fd(open(stateFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat info {};
  if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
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
