// The one lock file every coordinated access locks bytes of, found in the private lock
// folder and kept open: each access borrows an open file description of its own (locks
// of one description never conflict with each other) and gives it back unlocked.
#pragma once

#include <sys/types.h>

#include <string>

namespace orvo::platform::linux_impl {

// The folder the lock file lives in, chosen from the environment (the copy of this call).
// `base` is the folder made first when missing (empty: none to make).
struct LockFolderChoice {
  std::string folder;
  std::string base;
};
LockFolderChoice ChooseLockFolder();

class LockDescription {
 public:
  LockDescription() = default;
  ~LockDescription();
  LockDescription(const LockDescription&) = delete;
  LockDescription& operator=(const LockDescription&) = delete;

  // An unlocked description of the lock file, or an errno value when the folder or the
  // file is missing and cannot be made, or is not safe to use.
  static int Borrow(LockDescription& out);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string folder_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace orvo::platform::linux_impl
