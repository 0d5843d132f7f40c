/*
 * Interposes fsync, fdatasync and syncfs for the whole test program. Each call runs the starting
 * callback if one is set, forwards to the next definition found with dlsym(RTLD_NEXT), and runs
 * the observer when that call returns 0. SyncTrace installs and removes both callbacks under the
 * same mutex the forwarding path takes, so flushes made while no instance exists simply pass
 * through.
 */
#include "sync_trace.h"

#include <dlfcn.h>

#include <mutex>

namespace orvo::testing {
namespace {

std::mutex observerMutex;
std::function<void(int)>* observer = nullptr;
std::function<void(int)>* starter = nullptr;

int Forward(const char* name, int fd) {
  using Flush = int (*)(int);
  // RTLD_NEXT skips this program's own definition, so the lookup reaches the C library instead of
  // recursing. If no definition is found, the flush reports -1.
  auto real = reinterpret_cast<Flush>(dlsym(RTLD_NEXT, name));
  {
    std::lock_guard<std::mutex> lock(observerMutex);
    if (starter != nullptr && *starter) (*starter)(fd);
  }
  const int result = real != nullptr ? real(fd) : -1;
  if (result == 0) {
    std::lock_guard<std::mutex> lock(observerMutex);
    if (observer != nullptr) (*observer)(fd);
  }
  return result;
}

}  // namespace

SyncTrace::SyncTrace(std::function<void(int fd)> observe, std::function<void(int fd)> starting) {
  std::lock_guard<std::mutex> lock(observerMutex);
  observer = new std::function<void(int)>(std::move(observe));
  starter = new std::function<void(int)>(std::move(starting));
}

SyncTrace::~SyncTrace() {
  std::lock_guard<std::mutex> lock(observerMutex);
  delete observer;
  observer = nullptr;
  delete starter;
  starter = nullptr;
}

}  // namespace orvo::testing

extern "C" int fsync(int fd) { return orvo::testing::Forward("fsync", fd); }
extern "C" int fdatasync(int fd) { return orvo::testing::Forward("fdatasync", fd); }
extern "C" int syncfs(int fd) { return orvo::testing::Forward("syncfs", fd); }
