#include "removal_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "../../path_names.h"
#include "file_descriptor.h"

namespace orvo::platform::linux_impl {
namespace {

constexpr unsigned kStatxWanted = STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO;

bool Describe(int folder, const char* name, struct statx& info) {
  return statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatxWanted, &info) == 0;
}

bool Unchangeable(const struct statx& info) {
  return (info.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0;
}

bool SameDevice(const struct statx& a, const struct statx& b) {
  return a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor;
}

bool SameItem(const struct statx& a, const struct statx& b) {
  return SameDevice(a, b) && a.stx_ino == b.stx_ino;
}

// Can `item` (described) be unlinked from `folder` (described), folder permissions aside?
int EntryBlocker(const struct statx& folder, const struct statx& item) {
  if (Unchangeable(item) || Unchangeable(folder)) return EPERM;
  if (S_ISDIR(item.stx_mode) && !SameDevice(item, folder)) return EBUSY;  // a mount point
  const uid_t me = geteuid();
  if (me != 0 && (folder.stx_mode & S_ISVTX) && folder.stx_uid != me && item.stx_uid != me) {
    return EACCES;  // a sticky folder lets only owners delete
  }
  return 0;
}

// Can the entries of folder `name` in `parent` be deleted? Our own folders are made
// writable by the deletion; others must be writable and searchable already.
int FolderBlocker(int parent, const char* name, const struct statx& info) {
  const uid_t me = geteuid();
  if (me == 0 || info.stx_uid == me) return 0;
  return faccessat(parent, name, W_OK | X_OK, AT_EACCESS) == 0 ? 0 : EACCES;
}

int ReadNames(int fd, std::vector<std::string>& names) {
  DIR* dir = fdopendir(openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir == nullptr) return errno;
  int result = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      result = errno;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  return result;
}

// What the check needs of a folder it is inside, kept per level of a deep tree.
struct FolderFacts {
  std::uint32_t deviceMajor = 0;
  std::uint32_t deviceMinor = 0;
  std::uint64_t inode = 0;
  std::uint64_t attributes = 0;
  std::uint32_t uid = 0;
  std::uint16_t mode = 0;

  static FolderFacts Of(const struct statx& info) {
    return {info.stx_dev_major, info.stx_dev_minor, info.stx_ino, info.stx_attributes,
            info.stx_uid, info.stx_mode};
  }
  struct statx AsStatx() const {
    struct statx info {};
    info.stx_dev_major = deviceMajor;
    info.stx_dev_minor = deviceMinor;
    info.stx_ino = inode;
    info.stx_attributes = attributes;
    info.stx_uid = uid;
    info.stx_mode = mode;
    return info;
  }
};

struct Level {
  FolderFacts folder;
  std::vector<std::string> names;  // still to check
};

// Opens folder `name` of `parent`, checks it is the folder described, and reads its
// names into `level`; 0 or the errno met.
int Enter(int parent, const char* name, const struct statx& info, FileDescriptor& fd,
          Level& level) {
  fd = FileDescriptor(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno;
  struct statx opened {};
  if (statx(fd.get(), "", AT_EMPTY_PATH, kStatxWanted, &opened) != 0) return errno;
  if (!SameItem(opened, info)) return EBUSY;  // changed under the check
  level.folder = FolderFacts::Of(opened);
  return ReadNames(fd.get(), level.names);
}

}  // namespace

int CheckRemovable(const std::string& path) {
  if (path.empty()) return ENOENT;
  if (path == "/") return EBUSY;
  const std::string parentPath = DeletingLastPathComponent(path);
  FileDescriptor parent(open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return errno;
  struct statx parentInfo {};
  struct statx info {};
  if (statx(parent.get(), "", AT_EMPTY_PATH, kStatxWanted, &parentInfo) != 0) return errno;
  const std::string name = LastPathComponent(path);
  if (!Describe(parent.get(), name.c_str(), info)) return errno;
  if (int e = EntryBlocker(parentInfo, info)) return e;
  if (geteuid() != 0 && faccessat(parent.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) return EACCES;
  if (!S_ISDIR(info.stx_mode)) return 0;
  if (int e = FolderBlocker(parent.get(), name.c_str(), info)) return e;

  // Depth first with a stack of the names still to check in each open level; only the
  // deepest folder is open, and the way back up is "..", checked against what was entered.
  std::vector<Level> stack(1);
  FileDescriptor fd;
  if (int e = Enter(parent.get(), name.c_str(), info, fd, stack.back())) {
    return e == EACCES && info.stx_uid == geteuid() ? 0 : e;
  }
  parent.Reset();
  while (!stack.empty()) {
    if (stack.back().names.empty()) {
      stack.pop_back();
      if (stack.empty()) break;
      FileDescriptor up(openat(fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct statx upInfo {};
      if (!up || statx(up.get(), "", AT_EMPTY_PATH, kStatxWanted, &upInfo) != 0) return errno;
      if (!SameItem(upInfo, stack.back().folder.AsStatx())) return EBUSY;  // moved meanwhile
      fd = std::move(up);
      continue;
    }
    const std::string child = std::move(stack.back().names.back());
    stack.back().names.pop_back();
    struct statx childInfo {};
    if (!Describe(fd.get(), child.c_str(), childInfo)) {
      if (errno == ENOENT) continue;  // already gone
      return errno;
    }
    if (int e = EntryBlocker(stack.back().folder.AsStatx(), childInfo)) return e;
    if (!S_ISDIR(childInfo.stx_mode)) continue;
    if (int e = FolderBlocker(fd.get(), child.c_str(), childInfo)) return e;
    Level level;
    FileDescriptor childFd;
    if (int e = Enter(fd.get(), child.c_str(), childInfo, childFd, level)) {
      if (e == ENOENT || (e == EACCES && childInfo.stx_uid == geteuid())) continue;
      return e;
    }
    stack.push_back(std::move(level));
    fd = std::move(childFd);
  }
  return 0;
}

}  // namespace orvo::platform::linux_impl
