#include "lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "cloud_layout.h"
#include "coordination.h"
#include "file_descriptor.h"

namespace orvo::platform::linux_impl {
namespace {

constexpr const char* kLockFolderName = "orvo-coordination";
// Idle descriptions kept per lock file (about the number of accesses at once), and lock
// folders remembered (more than one only when the environment changes).
constexpr size_t kIdleKept = 8;
constexpr size_t kFoldersKept = 4;

struct Cached {
  std::string folder;
  dev_t device;
  ino_t inode;
  std::vector<int> idle;
};

struct Cache {
  std::mutex mutex;
  std::vector<Cached> files;  // the most recently opened last

  Cached* Find(const std::string& folder, dev_t device, ino_t inode) {
    for (Cached& cached : files) {
      if (cached.folder == folder && cached.device == device && cached.inode == inode) return &cached;
    }
    return nullptr;
  }
};

// Never destroyed: a worker may still give a description back while the process exits.
Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

void CloseAll(std::vector<int>& fds) {
  for (int fd : fds) close(fd);
  fds.clear();
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Private(const struct stat& info) {
  return info.st_uid == geteuid() && (info.st_mode & 07777) == 0700;
}

// Whether a folder on the way to the lock folder is safe: only this user or root can
// change it (ssh checks the folders above its key files the same way). A folder others
// may write to is safe only with the sticky bit (as /tmp has), where nobody can move an
// entry of this user's or root's aside.
bool SafeOnTheWay(const struct stat& info) {
  if (info.st_uid != geteuid() && info.st_uid != 0) return false;
  return (info.st_mode & 022) == 0 || (S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0);
}

// Checks every folder from "/" down to `path` (an absolute path), and every folder a link
// on the way leads through: 0, or EACCES when another user could move something aside.
int CheckWayTo(const std::string& path, int links = 0) {
  if (path.empty() || path.front() != '/') return EACCES;
  for (size_t end = 0;;) {
    const std::string prefix = end == 0 ? std::string("/") : path.substr(0, end);
    struct stat info {};
    if (lstat(prefix.c_str(), &info) != 0) return errno;
    if (S_ISLNK(info.st_mode)) {
      // The link itself can be changed only by whoever may change its folder (checked).
      char target[PATH_MAX];
      if (links > 8 || realpath(prefix.c_str(), target) == nullptr) return ELOOP;
      if (int e = CheckWayTo(target, links + 1)) return e;
    } else if (!SafeOnTheWay(info)) {
      return EACCES;
    }
    if (end == path.size() || path.size() == 1) return 0;
    const size_t next = path.find('/', end + 1);
    end = next == std::string::npos ? path.size() : next;
  }
}

// Makes `path` if missing and checks it is a folder of ours that nobody else can use.
int OpenPrivateFolder(const std::string& path, FileDescriptor& out) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno;
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return errno;
  if (info.st_uid != geteuid()) return EACCES;
  if ((info.st_mode & 07777) != 0700 && fchmod(fd.get(), 0700) != 0) return errno;
  out = std::move(fd);
  return 0;
}

}  // namespace

LockFolderChoice ChooseLockFolder() {
  std::optional<std::string> base = AbsoluteVariable("XDG_RUNTIME_DIR");
  if (!base) base = AbsoluteVariable("XDG_CACHE_HOME");
  if (base) return {*base + "/" + kLockFolderName, *base};
  if (std::optional<std::string> home = HomeDirectory()) {
    const std::string cache = *home + "/.cache";
    if (IsFolder(cache) || (IsFolder(*home) && (mkdir(cache.c_str(), 0700) == 0 || errno == EEXIST))) {
      return {cache + "/" + kLockFolderName, cache};
    }
  }
  // No home to keep it in (an account such as `nobody`): a folder of this user's own in
  // /tmp. It is checked as every lock folder is (a folder, not a link, ours, mode 0700),
  // so another user can at worst make coordination fail by taking the name, never join it.
  return {"/tmp/orvo-coordination-" + std::to_string(geteuid()), ""};
}

int LockDescription::Borrow(LockDescription& out) {
  const LockFolderChoice choice = ChooseLockFolder();
  const std::string file = choice.folder + "/" + kLockFileName;
  Cache& cache = TheCache();
  // Usually the folder is as it must be and the file at its name is the one already open:
  // two lookups, no open.
  struct stat folderInfo {};
  struct stat fileInfo {};
  if (lstat(choice.folder.c_str(), &folderInfo) == 0 && S_ISDIR(folderInfo.st_mode) &&
      Private(folderInfo) && lstat(file.c_str(), &fileInfo) == 0 && S_ISREG(fileInfo.st_mode) &&
      fileInfo.st_uid == geteuid()) {
    std::unique_lock lock(cache.mutex);
    if (Cached* cached = cache.Find(choice.folder, fileInfo.st_dev, fileInfo.st_ino)) {
      out.folder_ = choice.folder;
      out.device_ = fileInfo.st_dev;
      out.inode_ = fileInfo.st_ino;
      if (!cached->idle.empty()) {
        out.fd_ = cached->idle.back();
        cached->idle.pop_back();
        return 0;
      }
      lock.unlock();
      FileDescriptor fd(open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
      struct stat opened {};
      if (fd && fstat(fd.get(), &opened) == 0 && opened.st_dev == out.device_ &&
          opened.st_ino == out.inode_) {
        out.fd_ = fd.Release();
        return 0;
      }
    }
  }
  // First use, or the folder or file changed: make and check them, and open the file anew.
  if (!choice.base.empty() && mkdir(choice.base.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  const size_t slash = choice.folder.rfind('/');
  if (int e = CheckWayTo(slash == 0 ? "/" : choice.folder.substr(0, slash))) return e;
  FileDescriptor folder;
  if (int e = OpenPrivateFolder(choice.folder, folder)) return e;
  FileDescriptor fd(openat(folder.get(), kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return errno;
  struct stat opened {};
  if (fstat(fd.get(), &opened) != 0) return errno;
  if (!S_ISREG(opened.st_mode) || opened.st_uid != geteuid()) return EACCES;
  {
    std::lock_guard lock(cache.mutex);
    for (auto it = cache.files.begin(); it != cache.files.end();) {
      if (it->folder == choice.folder) {
        CloseAll(it->idle);
        it = cache.files.erase(it);
      } else {
        ++it;
      }
    }
    if (cache.files.size() >= kFoldersKept) {
      CloseAll(cache.files.front().idle);
      cache.files.erase(cache.files.begin());
    }
    cache.files.push_back({choice.folder, opened.st_dev, opened.st_ino, {}});
  }
  out.folder_ = choice.folder;
  out.device_ = opened.st_dev;
  out.inode_ = opened.st_ino;
  out.fd_ = fd.Release();
  return 0;
}

LockDescription::~LockDescription() {
  if (fd_ < 0) return;
  // Every lock of this description goes at once; it is kept for the next access only when
  // that worked and its file is still the one in use.
  struct flock all {};
  all.l_type = F_UNLCK;
  all.l_whence = SEEK_SET;
  if (fcntl(fd_, F_OFD_SETLK, &all) == 0) {
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    Cached* cached = cache.Find(folder_, device_, inode_);
    if (cached != nullptr && cached->idle.size() < kIdleKept) {
      cached->idle.push_back(fd_);
      fd_ = -1;
    }
  }
  if (fd_ >= 0) close(fd_);
}

}  // namespace orvo::platform::linux_impl
