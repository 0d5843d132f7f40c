// File coordination between threads and processes through advisory locks.
//
// Every coordinated item has a lock file "<hex SHA-256 of its key>.lock" in a private
// folder (mode 0700): "$XDG_RUNTIME_DIR/orvo-coordination", or when that variable is not
// set "$XDG_CACHE_HOME/orvo-coordination" (~/.cache when that one is not set either).
// The key is the real path of the item's folder (realpath(3)) plus "/" plus its name.
// Readers hold flock(LOCK_SH) on the item's lock file, writers, deleters and replacing
// writers flock(LOCK_EX); both also hold LOCK_SH on the lock file of every folder above
// the item (each prefix of its key), so a folder's removal or replacement and access to
// what is inside it wait for each other. All locks of one access are taken in ascending
// order of their lock file names, so no two accesses can wait on each other. A lock file
// lives only while it is in use: the last holder deletes it, and a holder whose file was
// deleted under it takes the lock again on the new one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "../platform.h"

namespace orvo::platform::linux_impl {

struct LockRequest {
  std::string path;
  bool exclusive = false;
};

// The key and lock file name of an item, for tests and the README's protocol.
std::string CoordinationKey(const std::string& path);
std::string LockFileName(const std::string& path);

// Takes the locks, runs `body`, releases them. When a lock cannot be taken `body` is not
// run and the coordination error is returned.
ErrorPtr WithLocks(const std::vector<LockRequest>& requests, const std::function<void()>& body);

}  // namespace orvo::platform::linux_impl
