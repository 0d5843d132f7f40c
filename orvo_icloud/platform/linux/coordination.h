// File coordination between threads and processes through advisory locks.
//
// Every coordinated item has a lock file "<hex SHA-256 of its key>.lock" in a private
// folder (mode 0700): "$XDG_RUNTIME_DIR/orvo-coordination", or when that variable is not
// set "$XDG_CACHE_HOME/orvo-coordination" (~/.cache when that one is not set either).
// The key is the real path of the item's folder (realpath(3)) plus "/" plus its name.
// Readers hold flock(LOCK_SH) on the lock file, writers, deleters and replacing writers
// flock(LOCK_EX); an access to two items takes both locks in ascending order of the lock
// file names, so two such accesses can never wait on each other.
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
