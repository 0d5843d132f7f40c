// Watches the flushes (fsync, fdatasync, syncfs) this process makes. The test program
// defines these functions, so every call from code linked into it comes here first, then goes on
// to the C library.
#pragma once

#include <functional>

namespace orvo::testing {

// While an instance lives, each successful flush calls `observe` with the descriptor,
// before the flushing call returns, and each flush calls `starting` (when given) before
// it begins. One instance at a time.
class SyncTrace {
 public:
  explicit SyncTrace(std::function<void(int fd)> observe,
                     std::function<void(int fd)> starting = nullptr);
  ~SyncTrace();
  SyncTrace(const SyncTrace&) = delete;
  SyncTrace& operator=(const SyncTrace&) = delete;
};

}  // namespace orvo::testing
