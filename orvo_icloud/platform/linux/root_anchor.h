// Keeps the cloud root watched while it exists and, while it does not, its deepest
// existing ancestor, so that the root's appearance is seen however many of the folders
// above it are made at once.
#pragma once

#include <cstdint>
#include <string>

#include "inotify.h"

namespace orvo::platform::linux_impl {

class RootAnchor {
 public:
  RootAnchor(Inotify& inotify, std::string root, std::uint32_t rootMask);

  // Places the watches: the root's when it exists, else the anchor's.
  void Update();
  // The root's watch stopped meaning the root (it was removed or moved away).
  void RootLost();
  // Removes both watches.
  void Reset();
  // Forgets both watches without removing them (their instance was closed).
  void Forget();

  const std::string& root() const { return root_; }
  int rootWd() const { return rootWd_; }
  bool IsAnchor(int wd) const { return wd >= 0 && wd == anchorWd_; }
  // False when neither could be watched (the kernel's watch limit): the owner looks
  // periodically instead.
  bool Watching() const { return rootWd_ >= 0 || anchorWd_ >= 0; }

 private:
  void DropAnchor();

  Inotify& inotify_;
  std::string root_;
  std::uint32_t rootMask_;
  int rootWd_ = -1;
  int anchorWd_ = -1;
};

}  // namespace orvo::platform::linux_impl
