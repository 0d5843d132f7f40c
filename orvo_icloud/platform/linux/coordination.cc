#include "coordination.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "../../hex.h"
#include "cloud_layout.h"
#include "file_descriptor.h"
#include "posix_errors.h"

namespace orvo::platform::linux_impl {
namespace {

constexpr const char* kLockFolderName = "orvo-coordination";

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

int OpenLockFolder(FileDescriptor& out) {
  std::optional<std::string> base = AbsoluteVariable("XDG_RUNTIME_DIR");
  if (!base) base = AbsoluteVariable("XDG_CACHE_HOME");
  if (!base) {
    std::optional<std::string> home = HomeDirectory();
    if (!home) return ENOENT;
    base = *home + "/.cache";
  }
  if (mkdir(base->c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return OpenPrivateFolder(*base + "/" + kLockFolderName, out);
}

int Lock(int fd, int operation) {
  while (flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
};

// Whether `name` in the lock folder is still the file `held`: a lock taken on a file that
// a last holder has unlinked (or that another file has since replaced) guards nothing.
bool StillAtItsName(int folder, const std::string& name, const Identity& held) {
  struct stat named {};
  return fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == held.device && named.st_ino == held.inode;
}

// Opens the lock file and locks it, starting again whenever the file locked is no longer
// the one at its name.
int TakeLock(int folder, const std::string& name, bool exclusive, FileDescriptor& out,
             Identity& identity) {
  for (;;) {
    FileDescriptor fd(openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return errno;
    if (int e = Lock(fd.get(), exclusive ? LOCK_EX : LOCK_SH)) return e;
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) return errno;
    identity = {info.st_dev, info.st_ino};
    if (StillAtItsName(folder, name, identity)) {
      out = std::move(fd);
      return 0;
    }
  }
}

// Releases a lock, deleting its file when nobody else holds or waits on it: only a holder
// of the exclusive lock unlinks, and only the file it holds, so whoever opened the file
// before the unlink finds out (StillAtItsName) and opens the new one.
void ReleaseLock(int folder, const std::string& name, FileDescriptor fd, const Identity& identity) {
  if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && StillAtItsName(folder, name, identity)) {
    unlinkat(folder, name.c_str(), 0);
  }
}

// The folders that hold the item named by `key`, from the item's own folder up to the
// cloud root for an item below it, else up to "/". None for a key too long for the file
// system to resolve: the access itself fails then, and the work (one digest of each
// prefix) stays bounded whatever the caller spells.
std::vector<std::string> AncestorKeys(const std::string& key) {
  std::vector<std::string> ancestors;
  if (key.empty() || key.front() != '/' || key.size() >= PATH_MAX) return ancestors;
  std::string top = "/";
  if (std::optional<std::string> root = CloudRoot(); root && key.starts_with(*root + "/")) {
    top = *root;
  }
  for (size_t slash = key.rfind('/'); slash != std::string::npos;) {
    const std::string folder = slash == 0 ? std::string("/") : key.substr(0, slash);
    if (folder == key) break;
    ancestors.push_back(folder);
    if (folder == top || slash == 0) break;
    slash = key.rfind('/', slash - 1);
  }
  return ancestors;
}

std::string LockFileNameOfKey(const std::string& key) {
  Sha256Digest digest =
      Sha256(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
  return HexDigits(digest) + ".lock";
}

}  // namespace

std::string CoordinationKey(const std::string& path) {
  // Resolved as the file system resolves it, links and ".." alike, so that every spelling
  // of one item's path gives one key; the item itself is not resolved (a link is its own
  // item) unless its name is "." or "..", which name a folder.
  const std::string absolute = Absolute(path);
  const size_t slash = absolute.rfind('/');
  const std::string name = absolute.substr(slash + 1);
  char resolved[PATH_MAX];
  if (name == "." || name == "..") {
    if (realpath(absolute.c_str(), resolved) != nullptr) return resolved;
  } else if (!name.empty() &&
             realpath(slash == 0 ? "/" : absolute.substr(0, slash).c_str(), resolved) != nullptr) {
    const std::string folder = resolved;
    return (folder == "/" ? folder : folder + "/") + name;
  }
  // A folder that does not exist (yet): the path with "." and ".." taken away lexically.
  return NormalisedAbsolute(path);
}

std::string LockFileName(const std::string& path) {
  return LockFileNameOfKey(CoordinationKey(path));
}

ErrorPtr WithLocks(const std::vector<LockRequest>& requests, const std::function<void()>& body) {
  // Each item's own lock, and a shared lock on every folder that holds it: whoever
  // removes or replaces a folder holds its exclusive lock, so it waits for coordinated
  // access to anything inside and keeps such access waiting.
  struct Planned {
    std::string name;
    bool exclusive;
    const std::string* path;
  };
  std::vector<Planned> plan;
  auto add = [&plan](std::string name, bool exclusive, const std::string* path) {
    auto same = std::find_if(plan.begin(), plan.end(),
                             [&](const Planned& p) { return p.name == name; });
    if (same == plan.end()) {
      plan.push_back({std::move(name), exclusive, path});
    } else if (exclusive && !same->exclusive) {
      // Reading and writing one item, or writing a folder another item lies in: one
      // exclusive lock, never two on the same file.
      same->exclusive = true;
      same->path = path;
    }
  };
  for (const LockRequest& request : requests) {
    const std::string key = CoordinationKey(request.path);
    add(LockFileNameOfKey(key), request.exclusive, &request.path);
    for (const std::string& ancestor : AncestorKeys(key)) {
      add(LockFileNameOfKey(ancestor), false, &request.path);
    }
  }
  // One global order, whatever the items: no two holders can wait on each other.
  std::sort(plan.begin(), plan.end(),
            [](const Planned& a, const Planned& b) { return a.name < b.name; });

  FileDescriptor folder;
  if (int e = OpenLockFolder(folder)) {
    const LockRequest& first = requests.front();
    return ErrorFromErrno(first.exclusive ? Action::kCoordinateWrite : Action::kCoordinateRead, e,
                          first.path);
  }
  struct Held {
    const std::string* name;
    FileDescriptor fd;
    Identity identity;
  };
  std::vector<Held> held;
  held.reserve(plan.size());
  auto releaseAll = [&] {
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      ReleaseLock(folder.get(), *it->name, std::move(it->fd), it->identity);
    }
    held.clear();
  };
  for (const Planned& p : plan) {
    FileDescriptor fd;
    Identity identity;
    if (int e = TakeLock(folder.get(), p.name, p.exclusive, fd, identity)) {
      releaseAll();
      return ErrorFromErrno(p.exclusive ? Action::kCoordinateWrite : Action::kCoordinateRead, e,
                            *p.path);
    }
    held.push_back({&p.name, std::move(fd), identity});
  }
  try {
    body();
  } catch (...) {
    releaseAll();
    throw;
  }
  releaseAll();
  return nullptr;
}

}  // namespace orvo::platform::linux_impl
