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

// The folders that hold the item named by `key`, from the item's own folder up to "/":
// also those above the cloud root, so that removing or replacing a folder that holds the
// root waits for everything inside. None for a key too long for the file system to
// resolve: the access itself fails then, and the work (one digest of each prefix) stays
// bounded whatever the caller spells.
std::vector<std::string> AncestorKeys(const std::string& key) {
  std::vector<std::string> ancestors;
  if (key.empty() || key.front() != '/' || key.size() >= PATH_MAX) return ancestors;
  for (size_t slash = key.rfind('/'); slash != std::string::npos;) {
    const std::string folder = slash == 0 ? std::string("/") : key.substr(0, slash);
    if (folder == key) break;
    ancestors.push_back(folder);
    if (slash == 0) break;
    slash = key.rfind('/', slash - 1);
  }
  return ancestors;
}

std::uint64_t SlotOfKey(const std::string& key) {
  const Sha256Digest digest =
      Sha256(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | digest[i];
  return value >> 3;  // so that 4 * slot + 3 is a valid file offset
}

// How an access takes one slot: the item it reads or writes, or a folder above an item it
// reads or writes.
enum class Mode { kReadInside, kWriteInside, kRead, kWrite };

// One slot needed in two modes is taken once, in a mode that conflicts with whatever either
// does: reading a folder and writing inside it is as good as writing it.
Mode Combined(Mode a, Mode b) {
  if (a == b) return a;
  if (a == Mode::kWrite || b == Mode::kWrite) return Mode::kWrite;
  if (a == Mode::kReadInside) return b;
  if (b == Mode::kReadInside) return a;
  return Mode::kWrite;  // read and written inside
}

// The four bytes of a slot: its gate, its lock, "written below" and "read whole".
off_t GateByte(std::uint64_t slot) { return static_cast<off_t>(4 * slot); }
off_t LockByte(std::uint64_t slot) { return static_cast<off_t>(4 * slot + 1); }
off_t BelowByte(std::uint64_t slot) { return static_cast<off_t>(4 * slot + 2); }
off_t WholeByte(std::uint64_t slot) { return static_cast<off_t>(4 * slot + 3); }

// Locks `length` bytes at `start`, waiting as long as it takes, or unlocks them; a wait
// that a signal interrupted is taken up again. Where waiting is not allowed (a
// WaitlessScope), a lock held elsewhere gives EWOULDBLOCK at once.
int SetLock(int fd, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  const bool wait = type != F_UNLCK && !WaitlessScope::Active();
  while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
    if (errno == EAGAIN || errno == EACCES) return EWOULDBLOCK;
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Whether another access holds `type`-conflicting locks on the byte: F_RDLCK, F_WRLCK or
// F_UNLCK for none (or an errno value below 0).
int HeldElsewhere(int fd, short type, off_t start) {
  struct flock probe {};
  probe.l_type = type;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return -errno;
  return probe.l_type;
}

// Takes one slot in one of the four modes. A writer holds the gate while it waits, so
// accesses that come later (they all pass the gate) wait behind it; the others take the
// gate with their first step and let go of it at once.
int TakeSlot(int fd, std::uint64_t slot, Mode mode) {
  const off_t gate = GateByte(slot);
  switch (mode) {
    case Mode::kWrite:
      if (int e = SetLock(fd, F_WRLCK, gate, 1)) return e;
      if (int e = SetLock(fd, F_WRLCK, LockByte(slot), 1)) return e;
      break;
    case Mode::kReadInside:
      if (int e = SetLock(fd, F_RDLCK, gate, 2)) return e;  // gate and lock
      break;
    case Mode::kWriteInside: {
      if (int e = SetLock(fd, F_RDLCK, gate, 3)) return e;  // gate, lock and "written below"
      if (int e = SetLock(fd, F_UNLCK, gate, 1)) return e;
      // Readers of the whole folder that came first are waited for; later ones wait at
      // "written below" until this access ends.
      const int whole = HeldElsewhere(fd, F_WRLCK, WholeByte(slot));
      if (whole < 0) return -whole;
      if (whole != F_RDLCK) return 0;
      if (int e = SetLock(fd, F_WRLCK, WholeByte(slot), 1)) return e;
      return SetLock(fd, F_UNLCK, WholeByte(slot), 1);
    }
    case Mode::kRead:
      // Behind the gate, until every access writing below has ended: then "read whole"
      // keeps new ones out, while other readers share it.
      if (int e = SetLock(fd, F_WRLCK, gate, 1)) return e;
      if (int e = SetLock(fd, F_WRLCK, BelowByte(slot), 1)) return e;
      if (int e = SetLock(fd, F_RDLCK, LockByte(slot), 3)) return e;  // lock, below, whole
      if (int e = SetLock(fd, F_UNLCK, BelowByte(slot), 1)) return e;
      break;
  }
  return SetLock(fd, F_UNLCK, gate, 1);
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
  // Each item's own slot, and the slot of every folder that holds it, marked as read or
  // written inside: whoever removes or replaces a folder writes its slot, so it waits for
  // coordinated access to anything inside and keeps such access waiting; whoever reads a
  // folder whole waits for writes inside and keeps new ones waiting.
  struct Planned {
    std::uint64_t slot;
    Mode mode;
    const std::string* path;
  };
  std::vector<Planned> plan;
  auto add = [&plan](std::uint64_t slot, Mode mode, const std::string* path) {
    auto same = std::find_if(plan.begin(), plan.end(),
                             [&](const Planned& p) { return p.slot == slot; });
    if (same == plan.end()) {
      plan.push_back({slot, mode, path});
    } else if (Mode combined = Combined(same->mode, mode); combined != same->mode) {
      same->mode = combined;
      same->path = path;
    }
  };
  for (const LockRequest& request : requests) {
    const std::string key = CoordinationKey(request.path);
    add(SlotOfKey(key), request.exclusive ? Mode::kWrite : Mode::kRead, &request.path);
    if (request.exclusive) {
      // An item's staging names are its own: whoever replaces or removes the item holds
      // them with it, so no other access reaches a staging file while it is in use.
      for (std::string_view suffix : {kWriteStagingSuffix, kCopyStagingSuffix}) {
        add(SlotOfKey(StagingPath(key, suffix)), Mode::kWrite, &request.path);
      }
    }
    const Mode inside = request.exclusive ? Mode::kWriteInside : Mode::kReadInside;
    for (const std::string& ancestor : AncestorKeys(key)) add(SlotOfKey(ancestor), inside, &request.path);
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
    if (int e = TakeSlot(description->fd(), p.slot, p.mode)) {
      // Let go of everything (the description goes) for the work to be done where it may wait.
      if (e == EWOULDBLOCK) WaitlessScope::NoteWouldWait();
      const bool writes = p.mode == Mode::kWrite || p.mode == Mode::kWriteInside;
      return ErrorFromErrno(writes ? Action::kCoordinateWrite : Action::kCoordinateRead, e, *p.path);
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
