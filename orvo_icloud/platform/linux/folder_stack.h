// Depth-first descent through a folder tree on an explicit stack.
//
// A tree may be as deep as the file system allows (hundreds of thousands of levels), so
// the walks of list, copy and remove keep their place here instead of on the native
// stack, and hold at most kOpenFolders folder descriptors however deep they go. A folder
// whose descriptor was closed to keep within that bound is opened again from its child
// through ".." when the walk comes back to it, and its device and inode must still be
// the ones it had on entry: a folder moved away meanwhile is never mistaken for it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "file_descriptor.h"

namespace orvo::platform::linux_impl {

class FolderStack {
 public:
  static constexpr std::size_t kOpenFolders = 16;

  struct Entry {
    std::string name;
    unsigned char type;  // d_type: DT_DIR, DT_REG, ..., DT_UNKNOWN when the file system is silent
  };

  // `path` names the top folder in reported paths; the folders entered below it are
  // named by appending their names.
  explicit FolderStack(std::string path);
  FolderStack(const FolderStack&) = delete;
  FolderStack& operator=(const FolderStack&) = delete;

  // Enters the folder `name` inside the current one (or, when the stack is empty, inside
  // `parent`), links not followed. With `readEntries` its entries are read now, so that
  // Next gives them whatever happens to the folder's descriptor later. Returns 0 or errno.
  int Enter(int parent, const char* name, bool readEntries = true);
  int Enter(const char* name, bool readEntries = true) { return Enter(Fd(), name, readEntries); }
  // Enters the folder already open at `folder` as `name` inside the current one.
  int Enter(FileDescriptor folder, const char* name, bool readEntries = true) {
    return Push(std::move(folder), name, readEntries);
  }
  // Takes an open folder descriptor as the first level.
  int Adopt(FileDescriptor folder, bool readEntries = true);

  // The next entry of the current folder ("." and ".." left out), or nothing when done.
  std::optional<Entry> Next();
  // Leaves the current folder for its parent. Returns 0, or errno when the parent could
  // not be opened again as the same folder (ESTALE when it is another one now); the
  // parent is then left too, and so on down to one that is still open.
  int Leave();

  bool Empty() const { return frames_.empty(); }
  std::size_t Depth() const { return frames_.size(); }
  // The current folder's descriptor (valid until the next Enter or Leave).
  int Fd() const { return frames_.back().fd.get(); }
  const std::string& Name() const { return frames_.back().name; }
  dev_t Device() const { return frames_.back().device; }
  ino_t Inode() const { return frames_.back().inode; }
  // The path of the current folder, or of `name` inside it.
  const std::string& Path() const { return path_; }
  std::string PathOf(const std::string& name) const;

 private:
  struct Frame {
    FileDescriptor fd;
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<Entry> entries;  // read on entry, given out back to front
    std::size_t pathLength = 0;  // of path_ before this folder's name was appended
  };
  int Push(FileDescriptor fd, std::string name, bool readEntries);
  int Reopen(Frame& frame, int child);

  std::vector<Frame> frames_;
  std::string path_;
  std::size_t open_ = 0;
};

}  // namespace orvo::platform::linux_impl
