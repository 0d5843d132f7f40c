#include "coordination.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <cstdlib>
#include <optional>

#include "../../path_names.h"
#include "cloud_layout.h"
#include "lock_file.h"
#include "posix_errors.h"

namespace orvo::platform::linux_impl {
namespace {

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

std::uint64_t SlotOfKey(const std::string& key) {
  const Sha256Digest digest =
      Sha256(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | digest[i];
  return value >> 2;  // so that 2 * slot + 1 is a valid file offset
}

off_t GateByte(std::uint64_t slot) { return static_cast<off_t>(2 * slot); }
off_t LockByte(std::uint64_t slot) { return static_cast<off_t>(2 * slot + 1); }

// Locks `length` bytes at `start`, waiting as long as it takes, or unlocks them; a wait
// that a signal interrupted is taken up again.
int SetLock(int fd, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  while (fcntl(fd, type == F_UNLCK ? F_OFD_SETLK : F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Takes one slot's lock byte. A writer holds the gate while it waits, so readers that
// come later (they pass the gate shared) wait behind it; a reader takes gate and lock
// byte shared in one step and lets go of the gate at once.
int TakeSlot(int fd, std::uint64_t slot, bool exclusive) {
  if (exclusive) {
    if (int e = SetLock(fd, F_WRLCK, GateByte(slot), 1)) return e;
    if (int e = SetLock(fd, F_WRLCK, LockByte(slot), 1)) return e;
  } else if (int e = SetLock(fd, F_RDLCK, GateByte(slot), 2)) {
    return e;
  }
  return SetLock(fd, F_UNLCK, GateByte(slot), 1);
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

std::uint64_t LockSlot(const std::string& path) { return SlotOfKey(CoordinationKey(path)); }

ErrorPtr TakeLocks(const std::vector<LockRequest>& requests, std::unique_ptr<LockDescription>& held) {
  // Each item's own lock, and a shared lock on every folder that holds it: whoever
  // removes or replaces a folder holds its exclusive lock, so it waits for coordinated
  // access to anything inside and keeps such access waiting.
  struct Planned {
    std::uint64_t slot;
    bool exclusive;
    const std::string* path;
  };
  std::vector<Planned> plan;
  auto add = [&plan](std::uint64_t slot, bool exclusive, const std::string* path) {
    auto same = std::find_if(plan.begin(), plan.end(),
                             [&](const Planned& p) { return p.slot == slot; });
    if (same == plan.end()) {
      plan.push_back({slot, exclusive, path});
    } else if (exclusive && !same->exclusive) {
      // Reading and writing one item, or writing a folder another item lies in: one
      // exclusive lock, never two on the same slot.
      same->exclusive = true;
      same->path = path;
    }
  };
  for (const LockRequest& request : requests) {
    const std::string key = CoordinationKey(request.path);
    add(SlotOfKey(key), request.exclusive, &request.path);
    if (request.exclusive) {
      // An item's staging names are its own: whoever replaces or removes the item holds
      // them with it, so no other access reaches a staging file while it is in use.
      for (std::string_view suffix : {kWriteStagingSuffix, kCopyStagingSuffix}) {
        add(SlotOfKey(StagingPath(key, suffix)), true, &request.path);
      }
    }
    for (const std::string& ancestor : AncestorKeys(key)) {
      add(SlotOfKey(ancestor), false, &request.path);
    }
  }
  // One global order, whatever the items: no two holders can wait on each other.
  std::sort(plan.begin(), plan.end(),
            [](const Planned& a, const Planned& b) { return a.slot < b.slot; });

  // Released (all locks at once) when it goes, whichever way this function is left.
  auto description = std::make_unique<LockDescription>();
  if (int e = LockDescription::Borrow(*description)) {
    const LockRequest& first = requests.front();
    return ErrorFromErrno(first.exclusive ? Action::kCoordinateWrite : Action::kCoordinateRead, e,
                          first.path);
  }
  for (const Planned& p : plan) {
    if (int e = TakeSlot(description->fd(), p.slot, p.exclusive)) {
      return ErrorFromErrno(p.exclusive ? Action::kCoordinateWrite : Action::kCoordinateRead, e,
                            *p.path);
    }
  }
  held = std::move(description);
  return nullptr;
}

ErrorPtr WithLocks(const std::vector<LockRequest>& requests, const std::function<void()>& body) {
  std::unique_ptr<LockDescription> held;
  if (ErrorPtr error = TakeLocks(requests, held)) return error;
  body();
  return nullptr;
}

}  // namespace orvo::platform::linux_impl
