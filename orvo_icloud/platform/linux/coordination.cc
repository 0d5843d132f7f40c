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

int Lock(int fd, bool exclusive) {
  while (flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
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
  const std::string key = CoordinationKey(path);
  Sha256Digest digest =
      Sha256(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
  return HexDigits(digest) + ".lock";
}

ErrorPtr WithLocks(const std::vector<LockRequest>& requests, const std::function<void()>& body) {
  struct Planned {
    std::string name;
    bool exclusive;
    const std::string* path;
  };
  std::vector<Planned> plan;
  for (const LockRequest& request : requests) {
    std::string name = LockFileName(request.path);
    auto same = std::find_if(plan.begin(), plan.end(),
                             [&](const Planned& p) { return p.name == name; });
    if (same != plan.end()) {
      // Reading and writing one item: one exclusive lock, never two on the same file.
      same->exclusive = same->exclusive || request.exclusive;
      if (request.exclusive) same->path = &request.path;
    } else {
      plan.push_back({std::move(name), request.exclusive, &request.path});
    }
  }
  std::sort(plan.begin(), plan.end(),
            [](const Planned& a, const Planned& b) { return a.name < b.name; });

  FileDescriptor folder;
  if (int e = OpenLockFolder(folder)) {
    const LockRequest& first = requests.front();
    return ErrorFromErrno(first.exclusive ? Action::kCoordinateWrite : Action::kCoordinateRead, e,
                          first.path);
  }
  std::vector<FileDescriptor> held;  // closing a descriptor releases its lock
  for (const Planned& p : plan) {
    FileDescriptor fd(openat(folder.get(), p.name.c_str(),
                             O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    int e = fd ? Lock(fd.get(), p.exclusive) : errno;
    if (e != 0) {
      return ErrorFromErrno(p.exclusive ? Action::kCoordinateWrite : Action::kCoordinateRead, e,
                            *p.path);
    }
    held.push_back(std::move(fd));
  }
  body();
  return nullptr;
}

}  // namespace orvo::platform::linux_impl
