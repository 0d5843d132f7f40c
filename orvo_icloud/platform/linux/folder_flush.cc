#include "folder_flush.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace orvo::platform::linux_impl {
namespace {

struct Folder {
  std::uint64_t asked = 0;    // writers that asked so far, numbered in order
  std::uint64_t flushed = 0;  // every writer up to this number is covered
  bool flushing = false;
  int users = 0;
};

struct Flushes {
  std::mutex mutex;
  std::condition_variable done;
  std::map<std::pair<dev_t, ino_t>, Folder> folders;  // only folders being flushed
};

// Never destroyed: a worker may still flush while the process exits.
Flushes& TheFlushes() {
  static Flushes* flushes = new Flushes;
  return *flushes;
}

int Fsync(int fd) {
  // A file system that cannot flush folders (EINVAL) has nothing to flush.
  return fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
}

}  // namespace

int FlushFolderShared(int folder) {
  struct stat info {};
  if (fstat(folder, &info) != 0) return Fsync(folder);
  Flushes& flushes = TheFlushes();
  std::unique_lock lock(flushes.mutex);
  const auto key = std::make_pair(info.st_dev, info.st_ino);
  Folder& state = flushes.folders[key];
  ++state.users;
  const std::uint64_t mine = ++state.asked;
  int result = 0;
  while (state.flushed < mine) {
    if (state.flushing) {
      // That flush may have begun before this writer's rename: wait, then look again.
      flushes.done.wait(lock);
      continue;
    }
    state.flushing = true;
    const std::uint64_t covers = state.asked;  // every one of them renamed before this point
    lock.unlock();
    const int e = Fsync(folder);
    lock.lock();
    state.flushing = false;
    if (e == 0 && covers > state.flushed) state.flushed = covers;
    flushes.done.notify_all();
    if (e != 0) {
      result = e;
      break;
    }
  }
  if (--state.users == 0) flushes.folders.erase(key);
  return result;
}

}  // namespace orvo::platform::linux_impl
