/*
 * Reports local file changes in served folders through a single inotify descriptor. Watch replaces
 * every watch whenever the folder list changes. Wait blocks on the descriptor, drains the queued
 * events into changed paths, and watches newly appearing folders, listing the files they already
 * hold. An overflowed queue or running out of watches comes back as an empty path. The mutex
 * covers the watch map and the lost flag shared by Watch and Wait.
 */
#include "inotify_changes.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace orvo::sync {
namespace {

constexpr uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE | IN_ATTRIB |
                           IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// Folders nested deeper than this are not watched (the periodic pass still covers them).
constexpr int kMaxDepth = 256;

}  // namespace

// If init fails, fd_ stays negative, AddTree does nothing and Wait only sleeps.
InotifyChanges::InotifyChanges() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

InotifyChanges::~InotifyChanges() {
  if (fd_ >= 0) close(fd_);
}

void InotifyChanges::Reset() {
  for (const auto& [wd, path] : watches_) inotify_rm_watch(fd_, wd);
  watches_.clear();
}

void InotifyChanges::AddTree(const std::string& dir, std::vector<std::string>* found, int depth) {
  if (fd_ < 0 || depth > kMaxDepth) return;
  const int wd = inotify_add_watch(fd_, dir.c_str(), kMask);
  if (wd < 0) {
    if (errno == ENOSPC) lost_ = true;  // out of watches: changes there come with the periodic pass
    return;
  }
  watches_[wd] = dir;
  DIR* stream = opendir(dir.c_str());
  if (!stream) return;
  while (dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    // Syncthing's own folders are skipped only at a served folder's top, where depth is 0.
    if (name == "." || name == ".." || (depth == 0 && (name == ".stfolder" || name == ".stversions"))) continue;
    const std::string path = dir + "/" + name;
    struct stat info {};
    // lstat is used so that a link to a folder is never descended.
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      AddTree(path, found, depth + 1);
    } else if (found) {
      found->push_back(path);
    }
  }
  closedir(stream);
}

void InotifyChanges::Watch(const std::vector<std::string>& folders) {
  std::lock_guard<std::mutex> hold(mutex_);
  // An unchanged list keeps the existing watches and avoids walking the trees again.
  if (folders == folders_) return;
  Reset();
  folders_ = folders;
  for (const std::string& folder : folders_) AddTree(folder, nullptr, 0);
}

std::vector<std::string> InotifyChanges::Wait(int timeoutMs) {
  std::vector<std::string> changed;
  if (fd_ < 0) {
    usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    return changed;
  }
  pollfd waiting{fd_, POLLIN, 0};
  // A timeout or poll error returns nothing without taking the lock.
  if (poll(&waiting, 1, timeoutMs) <= 0) return changed;
  std::lock_guard<std::mutex> hold(mutex_);
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t length = read(fd_, buffer, sizeof buffer);
    // The descriptor is non-blocking, so read fails once the queue is drained, which ends the
    // loop.
    if (length <= 0) break;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // The offset moves before any continue: each record is the header plus len name bytes.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        lost_ = true;
        continue;
      }
      if (event->mask & IN_IGNORED) {
        // The kernel has dropped this watch, for example because its folder was deleted, so its
        // number is forgotten.
        watches_.erase(event->wd);
        continue;
      }
      auto it = watches_.find(event->wd);
      // An event with no name is about the watched folder itself, not a child.
      if (it == watches_.end() || event->len == 0) continue;
      const std::string path = it->second + "/" + event->name;
      if (event->mask & IN_ISDIR) {
        // A folder that was created or moved in is watched from now on, and its existing files are
        // reported, because changes made before its watch existed produced no events.
        if (event->mask & (IN_CREATE | IN_MOVED_TO)) AddTree(path, &changed, 1);
        continue;
      }
      changed.push_back(path);
    }
  }
  if (lost_) {
    lost_ = false;
    // The empty path tells the caller that events were lost.
    changed.push_back("");
  }
  return changed;
}

}  // namespace orvo::sync
