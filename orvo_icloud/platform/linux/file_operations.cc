#include "file_operations.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../path_names.h"
#include "cloud_layout.h"
#include "file_descriptor.h"
#include "folder_flush.h"
#include "folder_stack.h"
#include "posix_errors.h"
#include "removal_check.h"

namespace orvo::platform::linux_impl {
namespace {

Outcome Fail(Action action, int errnum, const std::string& path) {
  return Outcome::Failure(ErrorFromErrno(action, errnum, path));
}

bool WriteFully(int fd, const std::uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t count = write(fd, data, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += count;
    size -= static_cast<size_t>(count);
  }
  return true;
}

// Copies the content of one open file into another: a shared extent (reflink) where the
// file system has them, else copy_file_range, else plain reads and writes.
int CopyContent(int in, int out) {
  if (ioctl(out, FICLONE, in) == 0) return 0;
  bool rangeWorks = true;
  for (;;) {
    ssize_t count = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (count == 0) return 0;
    if (count > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      rangeWorks = false;
      break;
    }
    return errno;
  }
  if (!rangeWorks) {
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
      ssize_t count = read(in, buffer.data(), buffer.size());
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return errno;
      if (count == 0) return 0;
      if (!WriteFully(out, buffer.data(), static_cast<size_t>(count))) return errno;
    }
  }
  return 0;
}

// The copy works on folder descriptors and names, never on a path looked up again later,
// so an item swapped for a link in the middle of a copy is not followed on either side.
// The item is `name` in the open folder `folder`; `folderPath` names that folder in error
// descriptions (none: `name` is the whole path). The path is put together only for an
// error, as it can be as long as the tree is deep.
struct CopySide {
  int folder;
  const char* name;
  const std::string* folderPath = nullptr;
  std::string Path() const {
    if (folderPath == nullptr) return name;
    return *folderPath == "/" ? "/" + std::string(name) : *folderPath + "/" + name;
  }
};

// `made`, when given, is set to the item made at `to`, opened as it was made: the copy
// itself, whatever is put under its name later.
Outcome CopyRegularFile(CopySide from, CopySide to, const struct stat& info, FileDescriptor* made) {
  // No waiting for a writer should the item have become a named pipe since it was described.
  FileDescriptor in(openat(from.folder, from.name,
                           O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in) return Fail(Action::kRead, errno, from.Path());
  FileDescriptor out(openat(to.folder, to.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            info.st_mode & 0777));
  if (!out) return Fail(Action::kWrite, errno, to.Path());
  if (made != nullptr) *made = FileDescriptor(fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
  int e = CopyContent(in.get(), out.get());
  if (e == 0 && fchmod(out.get(), info.st_mode & 07777) != 0) e = errno;
  if (e == 0) {
    const timespec times[2] = {info.st_atim, info.st_mtim};
    futimens(out.get(), times);
  }
  if (e == 0 && close(out.Release()) != 0) e = errno;
  if (e != 0) {
    unlinkat(to.folder, to.name, 0);
    // Space, size and read-only failures belong to the destination, the rest to the source.
    const bool destination = e == ENOSPC || e == EDQUOT || e == EFBIG || e == EROFS;
    return destination ? Fail(Action::kWrite, e, to.Path()) : Fail(Action::kRead, e, from.Path());
  }
  return Outcome::Success();
}

// Copies an item that is not a folder: a file, a link (as a link) or a named pipe.
Outcome CopyLeaf(CopySide from, CopySide to, const struct stat& info, FileDescriptor* made) {
  if (S_ISREG(info.st_mode)) return CopyRegularFile(from, to, info, made);
  auto openMade = [&] {
    if (made != nullptr) *made = FileDescriptor(openat(to.folder, to.name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  };
  if (S_ISLNK(info.st_mode)) {
    char target[PATH_MAX + 1];
    ssize_t length = readlinkat(from.folder, from.name, target, sizeof target);
    if (length < 0) return Fail(Action::kRead, errno, from.Path());
    if (static_cast<size_t>(length) == sizeof target) {
      return Fail(Action::kRead, ENAMETOOLONG, from.Path());
    }
    target[length] = '\0';
    if (symlinkat(target, to.folder, to.name) != 0) return Fail(Action::kWrite, errno, to.Path());
    openMade();
    return Outcome::Success();
  }
  if (S_ISFIFO(info.st_mode)) {
    if (mkfifoat(to.folder, to.name, info.st_mode & 07777) != 0) {
      return Fail(Action::kWrite, errno, to.Path());
    }
    openMade();
    return Outcome::Success();
  }
  return Fail(Action::kRead, EOPNOTSUPP, from.Path());  // devices and sockets are not copied
}

// Copies a folder with everything in it, one level at a time on two folder stacks that
// move together: `in` through the source, `out` through the copy.
Outcome CopyFolder(CopySide from, CopySide to, const struct stat& info, FileDescriptor* made) {
  const std::string fromPath = from.Path();
  const std::string toPath = to.Path();
  FolderStack in(fromPath);
  FolderStack out(toPath);
  if (int e = in.Enter(from.folder, from.name)) return Fail(Action::kRead, e, fromPath);
  if (mkdirat(to.folder, to.name, 0700) != 0) return Fail(Action::kWrite, errno, toPath);
  if (int e = out.Enter(to.folder, to.name, false)) return Fail(Action::kWrite, e, toPath);
  if (made != nullptr) *made = FileDescriptor(fcntl(out.Fd(), F_DUPFD_CLOEXEC, 0));
  // Meeting the copy's own first folder inside the source means the destination lies
  // inside it (through a link changed since that was checked): the copy would walk into
  // what it makes for ever.
  const dev_t copyDevice = out.Device();
  const ino_t copyInode = out.Inode();
  std::vector<mode_t> modes{info.st_mode};  // applied when a folder is complete
  while (!in.Empty()) {
    std::optional<FolderStack::Entry> entry = in.Next();
    if (!entry) {
      if (fchmod(out.Fd(), modes.back() & 07777) != 0) return Fail(Action::kWrite, errno, toPath);
      modes.pop_back();
      if (int e = in.Leave()) return Fail(Action::kRead, e, fromPath);
      if (int e = out.Leave()) return Fail(Action::kWrite, e, toPath);
      continue;
    }
    // Another operation's staging file is its own, in flight: never part of a copy.
    if (IsStagingName(entry->name)) continue;
    const char* name = entry->name.c_str();
    const CopySide source{in.Fd(), name, &in.Path()};
    const CopySide copy{out.Fd(), name, &out.Path()};
    struct stat item {};
    if (fstatat(source.folder, name, &item, AT_SYMLINK_NOFOLLOW) != 0) {
      return Fail(Action::kRead, errno, source.Path());
    }
    if (!S_ISDIR(item.st_mode)) {
      Outcome outcome = CopyLeaf(source, copy, item, nullptr);
      if (!outcome.ok) return outcome;
      continue;
    }
    if (item.st_dev == copyDevice && item.st_ino == copyInode) {
      return Fail(Action::kWrite, EINVAL, toPath);
    }
    if (mkdirat(copy.folder, name, 0700) != 0) return Fail(Action::kWrite, errno, copy.Path());
    if (int e = out.Enter(name, false)) return Fail(Action::kWrite, e, copy.Path());
    if (int e = in.Enter(name)) return Fail(Action::kRead, e, source.Path());
    modes.push_back(item.st_mode);
  }
  return Outcome::Success();
}

Outcome CopyTree(CopySide from, CopySide to, FileDescriptor* made) {
  struct stat info {};
  if (fstatat(from.folder, from.name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(Action::kRead, errno, from.Path());
  }
  if (S_ISDIR(info.st_mode)) return CopyFolder(from, to, info, made);
  return CopyLeaf(from, to, info, made);
}

// Whether the folder open at `folder` is the item `source` (device and inode) or lies
// inside it: its real ancestors, reached through "..", are compared up to the root.
bool LiesInside(FileDescriptor folder, const struct stat& source) {
  struct stat info {};
  if (fstat(folder.get(), &info) != 0) return false;
  for (;;) {
    if (info.st_dev == source.st_dev && info.st_ino == source.st_ino) return true;
    FileDescriptor parent(openat(folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat up {};
    if (!parent || fstat(parent.get(), &up) != 0) return false;
    if (up.st_dev == info.st_dev && up.st_ino == info.st_ino) return false;  // the root
    folder = std::move(parent);
    info = up;
  }
}

// Opens `name` in `dirfd` without following a link: for reading where this user may, else
// as a bare reference (O_PATH) that still names exactly that item. `pathOnly` tells which.
FileDescriptor OpenItself(int dirfd, const char* name, int flags, bool& pathOnly) {
  pathOnly = false;
  FileDescriptor fd(openat(dirfd, name,
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags));
  if (fd || errno != EACCES) return fd;
  pathOnly = true;
  return FileDescriptor(openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC | flags));
}

// Changes the mode of the open item itself, never of a name looked up again: a link put
// in the item's place meanwhile cannot carry the change to what it points to.
int ChangeModeOfOpen(int fd, bool pathOnly, mode_t mode) {
  if (!pathOnly) return fchmod(fd, mode) == 0 ? 0 : errno;
  // A bare reference cannot be changed through; its own entry in /proc is the item.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return chmod(self.c_str(), mode) == 0 ? 0 : errno;
}

// Opens the folder `name` of `dirfd` for a removal, links not followed (ENOTDIR or ELOOP
// when it is not a folder now). A folder of ours is made readable, writable and
// searchable first, so a read-only folder (a copy of one from a read-only tree, say) does
// not stop its deletion halfway; the change is made on the descriptor, so only the folder
// that is then emptied is ever changed.
FileDescriptor OpenFolderForRemoval(int dirfd, const char* name, int& error) {
  bool pathOnly = false;
  FileDescriptor fd = OpenItself(dirfd, name, O_DIRECTORY, pathOnly);
  struct stat info {};
  if (!fd || fstat(fd.get(), &info) != 0) {
    error = errno;
    return FileDescriptor();
  }
  if (info.st_uid == geteuid() && (info.st_mode & 0700) != 0700) {
    ChangeModeOfOpen(fd.get(), pathOnly, (info.st_mode & 07777) | 0700);
  }
  if (pathOnly) fd = FileDescriptor(openat(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  error = fd ? 0 : errno;
  return fd;
}

// Removes an item inside an open folder, folders with everything in them, links as links.
// The folders are walked on a folder stack, so any depth takes the same native stack.
int RemoveAt(int dirfd, const char* name, bool isFolder) {
  if (!isFolder) {
    if (unlinkat(dirfd, name, 0) == 0) return 0;
    if (errno != EISDIR) return errno;
  }
  FolderStack folders(name);
  int opened = 0;
  FileDescriptor top = OpenFolderForRemoval(dirfd, name, opened);
  if (!top) {
    // Not a folder (any longer): the name itself goes.
    const bool notFolder = opened == ENOTDIR || opened == ELOOP;
    return notFolder ? (unlinkat(dirfd, name, 0) == 0 ? 0 : errno) : opened;
  }
  if (int e = folders.Adopt(std::move(top))) return e;
  int result = 0;  // the first failure; the removal goes on with what it can remove
  auto note = [&result](int e) {
    if (e != 0 && e != ENOENT && result == 0) result = e;
  };
  while (!folders.Empty()) {
    std::optional<FolderStack::Entry> entry = folders.Next();
    if (!entry) {
      // The folder is empty now (or holds what could not be removed): it goes from its parent.
      if (folders.Depth() == 1) {
        folders.Leave();
        if (result != 0) return result;
        return unlinkat(dirfd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
      }
      const std::string done = folders.Name();
      if (int e = folders.Leave()) {
        note(e);
        continue;
      }
      note(unlinkat(folders.Fd(), done.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno);
      continue;
    }
    const char* child = entry->name.c_str();
    int e = 0;
    if (entry->type != DT_DIR) {
      if (unlinkat(folders.Fd(), child, 0) == 0) continue;
      e = errno;
    }
    if (entry->type == DT_DIR || e == EISDIR) {
      FileDescriptor folder = OpenFolderForRemoval(folders.Fd(), child, e);
      if (folder) e = folders.Enter(std::move(folder), child);
      if (e == ENOTDIR || e == ELOOP) e = unlinkat(folders.Fd(), child, 0) == 0 ? 0 : errno;
    }
    note(e);
  }
  return result;
}

// Each target has one temporary name. Writers hold the exclusive locks of the target and
// of that name from creating it until the rename, and no document is ever made under a
// staging name, so a regular file found there is the leftover of a writer killed
// mid-write and can go; one fixed name keeps that check to a single lookup instead of a
// scan of the folder.
std::string TemporarySibling(const std::string& path) { return StagingPath(path, kWriteStagingSuffix); }

void RemoveStaleTemporary(const std::string& temporary) {
  struct stat info {};
  if (lstat(temporary.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(temporary.c_str());
}

}  // namespace

bool StillOurs(int fd, const std::string& name) {
  struct stat opened {};
  struct stat named {};
  return fd >= 0 && fstat(fd, &opened) == 0 && lstat(name.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

void RemoveWriteLeftover(const std::string& path) { RemoveStaleTemporary(TemporarySibling(path)); }

bool ItemExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

Outcome CreateDirectoryWithAncestors(const std::string& path) {
  if (path.empty()) return Outcome::Success();
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return Outcome::Success();
    return Fail(Action::kCreateDirectory, EEXIST, path);
  }
  // Make each missing folder from the top down.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0777) != 0) {
      const int e = errno;
      if (e != EEXIST) return Fail(Action::kCreateDirectory, e, prefix);
      if (stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return Fail(Action::kCreateDirectory, EEXIST, prefix);
      }
    }
    if (end == std::string::npos) break;
  }
  return Outcome::Success();
}

Outcome CopyItem(const std::string& from, const std::string& to, FileDescriptor& made) {
  if (ItemExists(to)) return Fail(Action::kWrite, EEXIST, to);
  // A folder copied into itself would grow while it is walked. Whether the destination
  // lies inside the source is decided by identity, not by spelling: a link on the way to
  // the destination can lead into the source.
  struct stat source {};
  if (lstat(from.c_str(), &source) == 0 && S_ISDIR(source.st_mode)) {
    FileDescriptor folder(
        open(DeletingLastPathComponent(Absolute(to)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder && LiesInside(std::move(folder), source)) return Fail(Action::kWrite, EINVAL, to);
  }
  Outcome outcome = CopyTree({AT_FDCWD, from.c_str()}, {AT_FDCWD, to.c_str()}, &made);
  // Without a hold on the copy, nothing could later tell it from an item put in its place.
  if (outcome.ok && !made) outcome = Fail(Action::kWrite, EMFILE, to);
  if (!outcome.ok) {
    // Take back whatever part of the copy was made.
    struct stat info {};
    if (lstat(to.c_str(), &info) == 0) RemoveAt(AT_FDCWD, to.c_str(), S_ISDIR(info.st_mode));
  }
  return outcome;
}

Outcome MoveItem(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return Outcome::Success();
  }
  if (errno != EINVAL) return Fail(Action::kMove, errno, errno == EEXIST ? to : from);
  // File systems without RENAME_NOREPLACE: test, then rename.
  if (ItemExists(to)) return Fail(Action::kMove, EEXIST, to);
  if (rename(from.c_str(), to.c_str()) != 0) return Fail(Action::kMove, errno, from);
  return Outcome::Success();
}

Outcome ReplaceItem(const std::string& original, const std::string& replacement) {
  struct stat old {};
  struct stat fresh {};
  if (lstat(original.c_str(), &old) != 0) return Fail(Action::kWrite, errno, original);
  if (lstat(replacement.c_str(), &fresh) != 0) return Fail(Action::kRead, errno, replacement);
  // The replaced item keeps its permissions, as the item it stands in for had them.
  if ((S_ISREG(old.st_mode) && S_ISREG(fresh.st_mode)) ||
      (S_ISDIR(old.st_mode) && S_ISDIR(fresh.st_mode))) {
    // On the replacement itself (checked by device and inode), so the mode never lands on
    // whatever a link or another item put in its place would be; through a bare reference,
    // as opening it for reading could act on a device put there.
    FileDescriptor item(open(replacement.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (item && fstat(item.get(), &opened) == 0 && opened.st_dev == fresh.st_dev &&
        opened.st_ino == fresh.st_ino) {
      ChangeModeOfOpen(item.get(), /*pathOnly=*/true, old.st_mode & 07777);
    }
  }
  // The old item goes once the new one is in place: if it could not go whole, its rest
  // would stay behind under the staging name, so that case is refused with nothing changed.
  if (int blocked = CheckRemovable(original)) return Fail(Action::kWrite, blocked, original);
  // One step: the two names swap, then the old item (now under the staging name) goes.
  if (renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, original.c_str(), RENAME_EXCHANGE) == 0) {
    // A program outside the lock protocol may still be adding to the old folder: a few
    // more rounds take what it added, so the staging name is free for the next copy.
    for (int round = 0; round < 4; ++round) {
      const int e = RemoveAt(AT_FDCWD, replacement.c_str(), S_ISDIR(old.st_mode));
      if (e == 0 || e == ENOENT || (e != ENOTEMPTY && e != EEXIST)) break;
    }
    return Outcome::Success();
  }
  if (errno != EINVAL) return Fail(Action::kWrite, errno, original);
  // No exchange on this file system: rename() replaces anything but a folder in one step.
  if (S_ISDIR(old.st_mode)) return Fail(Action::kWrite, EISDIR, original);
  if (rename(replacement.c_str(), original.c_str()) != 0) {
    return Fail(Action::kWrite, errno, original);
  }
  return Outcome::Success();
}

Outcome RemoveItem(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return Fail(Action::kRemove, errno, path);
  // Refused before anything goes: a removal that fails halfway would leave a part.
  if (int blocked = CheckRemovable(path)) return Fail(Action::kRemove, blocked, path);
  int e = RemoveAt(AT_FDCWD, path.c_str(), S_ISDIR(info.st_mode));
  if (e != 0) return Fail(Action::kRemove, e, path);
  return Outcome::Success();
}

DataResult ReadWholeFile(const std::string& path) {
  DataResult result;
  FileDescriptor fd = OpenReadable(path.c_str());
  if (!fd) {
    result.error = ErrorFromErrno(Action::kRead, errno, path);
    return result;
  }
  struct stat info {};
  Bytes bytes;
  const bool known = fstat(fd.get(), &info) == 0;
  if (known && static_cast<std::uint64_t>(info.st_size) > kWholeFileReadAtMost) {
    result.error = ErrorFromErrno(Action::kRead, EFBIG, path);
    return result;
  }
  if (known && S_ISREG(info.st_mode) && info.st_size > 0) {
    // Read the size the file has now in one go; ReadAll below picks up any growth.
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t filled = 0;
    while (filled < bytes.size()) {
      ssize_t count = read(fd.get(), bytes.data() + filled, bytes.size() - filled);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        result.error = ErrorFromErrno(Action::kRead, errno, path);
        return result;
      }
      if (count == 0) break;
      filled += static_cast<size_t>(count);
    }
    bytes.resize(filled);
    if (filled == static_cast<size_t>(info.st_size)) {
      // Usually the end of the file: confirm it without growing the whole buffer.
      std::uint8_t probe[4096];
      ssize_t count;
      do {
        count = read(fd.get(), probe, sizeof probe);
      } while (count < 0 && errno == EINTR);
      if (count < 0) {
        result.error = ErrorFromErrno(Action::kRead, errno, path);
        return result;
      }
      if (count == 0) {
        result.data = std::move(bytes);
        return result;
      }
      bytes.insert(bytes.end(), probe, probe + count);  // the file grew: read on
    }
  }
  if (!ReadAll(fd.get(), bytes)) {
    result.error = ErrorFromErrno(Action::kRead, errno, path);
    return result;
  }
  if (bytes.size() > kWholeFileReadAtMost) {  // it grew while it was read
    result.error = ErrorFromErrno(Action::kRead, EFBIG, path);
    return result;
  }
  result.data = std::move(bytes);
  return result;
}

Outcome StageFile(const std::string& path, std::span<const std::uint8_t> bytes, StagedFile& out) {
  struct stat existing {};
  const bool keepMode = lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  const std::string temporary = TemporarySibling(path);
  RemoveStaleTemporary(temporary);
  FileDescriptor fd(
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return Fail(Action::kWrite, errno, path);
  int e = 0;
  if (keepMode && fchmod(fd.get(), existing.st_mode & 07777) != 0) e = errno;
  if (e == 0 && !WriteFully(fd.get(), bytes.data(), bytes.size())) e = errno;
  if (e != 0) {
    fd.Reset();
    unlink(temporary.c_str());
    return Fail(Action::kWrite, e, path);
  }
  // The disc starts on the data now, so that the flush that waits for it finds less to do.
  if (!bytes.empty()) sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  // The folder the rename will land in, open now: its flush is what makes the rename last,
  // whatever happens to the folder's name meanwhile. One that cannot be opened (no read
  // permission) is made to last by flushing the whole file system instead (FlushStagedFolder).
  const std::string folderPath = DeletingLastPathComponent(path);
  FileDescriptor folder(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat folderInfo {};
  if (folder ? fstat(folder.get(), &folderInfo) != 0 : stat(folderPath.c_str(), &folderInfo) != 0) {
    const int e = errno;
    fd.Reset();
    unlink(temporary.c_str());
    return Fail(Action::kWrite, e, path);
  }
  out.path = path;
  out.temporary = temporary;
  out.fd = std::move(fd);
  out.folder = std::move(folder);
  out.folderDevice = folderInfo.st_dev;
  out.folderInode = folderInfo.st_ino;
  return Outcome::Success();
}

StagedFile::~StagedFile() {
  if (temporary.empty()) return;
  if (fd && StillOurs(fd.get(), temporary)) unlink(temporary.c_str());
}

Outcome FlushStagedData(StagedFile& staged) {
  // The data and its size: the rest of the new file's metadata (its mode) lasts with the
  // journal commit that the folder's flush makes after the rename.
  if (fdatasync(staged.fd.get()) != 0) return Fail(Action::kWrite, errno, staged.path);
  return Outcome::Success();
}

Outcome PublishStagedFile(StagedFile& staged) {
  // Something else under the temporary name is never put in the target's place; the
  // write fails and that item stays as it is.
  if (!StillOurs(staged.fd.get(), staged.temporary)) {
    staged.temporary.clear();
    return Fail(Action::kWrite, EEXIST, staged.path);
  }
  // The file stays open until the folder's flush: it is how the destructor tells its own
  // file, and the flush of a folder that cannot be opened goes through it.
  if (rename(staged.temporary.c_str(), staged.path.c_str()) != 0) {
    return Fail(Action::kWrite, errno, staged.path);  // the destructor removes it
  }
  staged.temporary.clear();
  return Outcome::Success();
}

Outcome FlushStagedFolder(StagedFile& staged) {
  // No folder to flush: the file's whole file system is, the rename with it.
  const int e = staged.folder ? FlushFolderShared(staged.folder.get())
                              : (syncfs(staged.fd.get()) == 0 ? 0 : errno);
  if (e != 0) return Fail(Action::kWrite, e, staged.path);
  return Outcome::Success();
}

Outcome WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
  StagedFile staged;
  Outcome outcome = StageFile(path, bytes, staged);
  if (outcome.ok) outcome = FlushStagedData(staged);
  if (outcome.ok) outcome = PublishStagedFile(staged);
  if (outcome.ok) outcome = FlushStagedFolder(staged);
  return outcome;
}

namespace {

class DescriptorHandle final : public FileHandle {
 public:
  DescriptorHandle(FileDescriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer, ErrorPtr& error) override {
    error = nullptr;
    // Fill the buffer as far as the file goes, so chunks are whole except the last.
    size_t filled = 0;
    while (filled < buffer.size()) {
      ssize_t count = read(fd_.get(), buffer.data() + filled, buffer.size() - filled);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        error = ErrorFromErrno(Action::kRead, errno, path_);
        return std::nullopt;
      }
      if (count == 0) break;
      filled += static_cast<size_t>(count);
    }
    return filled;
  }
  void Close() override { fd_.Reset(); }

 private:
  FileDescriptor fd_;
  std::string path_;
};

}  // namespace

OpenResult OpenFileForReading(const std::string& path) {
  OpenResult result;
  FileDescriptor fd = OpenReadable(path.c_str());
  if (!fd) {
    result.error = ErrorFromErrno(Action::kRead, errno, path);
    return result;
  }
  posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  result.handle = std::make_unique<DescriptorHandle>(std::move(fd), path);
  return result;
}

}  // namespace orvo::platform::linux_impl
