// File coordination between threads and processes through advisory locks.
//
// Every participant locks bytes of one file, "coordination.lock" in a private folder
// (mode 0700): "$XDG_RUNTIME_DIR/orvo-coordination", or when that variable is not set
// "$XDG_CACHE_HOME/orvo-coordination" (~/.cache when that one is not set either), or for
// a user without a usable home "/tmp/orvo-coordination-<uid>". The key of an item is the
// real path of its folder (realpath(3)) plus "/" plus its name; its slot is the first 8
// bytes of the key's SHA-256 (big-endian) shifted right by 3, and the slot owns four bytes
// of the file from 4*slot: gate, lock, "written below" and "read whole". Locks are open
// file description locks (F_OFD_SETLKW), one description per access. Readers hold the
// lock byte and "read whole" shared, writers the lock byte exclusive; every folder above
// the item (each prefix of its key, up to "/") is taken as read inside (lock byte shared)
// or written inside (lock byte and "written below" shared, after any reader of the whole
// folder went), so a folder's removal waits for everything inside, and a folder read
// whole (a copy's source) and writes inside it wait for each other while two readers do
// not. A writer holds the gate exclusively while it waits and everyone passes the gate,
// so accesses that come after a writer asked wait behind it. All slots of one access are
// taken in ascending order, so no two accesses can wait on each other. The file is never
// deleted; kill -9 frees every lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../platform.h"

namespace orvo::platform::linux_impl {

struct LockRequest {
  std::string path;
  bool exclusive = false;
};

inline constexpr const char* kLockFileName = "coordination.lock";

// The key and slot of an item, for tests and the README's protocol.
std::string CoordinationKey(const std::string& path);
std::uint64_t LockSlot(const std::string& path);

class LockDescription;

// Takes the locks and hands them over in `held`, which lets go of all of them when it is
// destroyed (on any thread). On failure nothing stays locked.
ErrorPtr TakeLocks(const std::vector<LockRequest>& requests, std::unique_ptr<LockDescription>& held);

// Takes the locks, runs `body`, releases them. When a lock cannot be taken `body` is not
// run and the coordination error is returned.
ErrorPtr WithLocks(const std::vector<LockRequest>& requests, const std::function<void()>& body);

}  // namespace orvo::platform::linux_impl
