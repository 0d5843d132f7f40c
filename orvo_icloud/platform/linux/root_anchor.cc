#include "root_anchor.h"

#include <sys/stat.h>

namespace orvo::platform::linux_impl {
namespace {

constexpr std::uint32_t kAnchorMask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

RootAnchor::RootAnchor(Inotify& inotify, std::string root, std::uint32_t rootMask)
    : inotify_(inotify), root_(std::move(root)), rootMask_(rootMask) {}

void RootAnchor::Update() {
  if (rootWd_ >= 0 || root_.empty() || root_.front() != '/') return;
  // Bounded, so that a folder made and removed over and over cannot hold the thread.
  for (int round = 0; round < 64; ++round) {
    const int wd = inotify_.Add(root_, rootMask_ | IN_ONLYDIR);
    if (wd >= 0) {
      rootWd_ = wd;
      DropAnchor();
      return;
    }
    std::string dir = root_;
    int anchor = -1;
    do {
      dir = Parent(dir);
      anchor = inotify_.Add(dir, kAnchorMask);
    } while (anchor < 0 && dir != "/");
    if (anchor != anchorWd_) DropAnchor();
    anchorWd_ = anchor;
    if (anchor < 0) return;
    // The folder below the anchor may have been made before the anchor was in place.
    const size_t next = root_.find('/', dir == "/" ? 1 : dir.size() + 1);
    const std::string child = root_.substr(0, next);
    struct stat info {};
    if (stat(child.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  }
}

void RootAnchor::RootLost() {
  inotify_.Remove(rootWd_);
  rootWd_ = -1;
}

void RootAnchor::Reset() {
  RootLost();
  DropAnchor();
}

void RootAnchor::Forget() {
  rootWd_ = -1;
  anchorWd_ = -1;
}

void RootAnchor::DropAnchor() {
  inotify_.Remove(anchorWd_);
  anchorWd_ = -1;
}

}  // namespace orvo::platform::linux_impl
