#include "walk.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "cloud_layout.h"
#include "file_descriptor.h"
#include "folder_stack.h"

namespace orvo::platform::linux_impl {
namespace {

void FillFromStatx(const struct statx& info, ItemAttributes& attributes) {
  if (info.stx_mask & STATX_TYPE) attributes.isDirectory = S_ISDIR(info.stx_mode);
  if (info.stx_mask & STATX_SIZE) attributes.size = static_cast<double>(info.stx_size);
}

// A name for the item that the attribute calls can take: its path, or, when that is too
// long for the kernel, the item's name inside its open folder.
std::string AttributePath(const std::string& path, int folder, const std::string& name) {
  if (path.size() < PATH_MAX) return path;
  return "/proc/self/fd/" + std::to_string(folder) + "/" + name;
}

}  // namespace

void WalkTree(const std::string& dir, const std::function<void(WalkItem&&)>& visit) {
  // Reported paths are absolute with "." and ".." resolved, as a file URL's path is.
  const std::string path = NormalisedAbsolute(dir);
  FileDescriptor top(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return;
  // How far the folder lies below the cloud root (nothing when outside it); items at
  // depth 2 and more are cloud items.
  std::optional<int> topDepth;
  if (std::optional<std::string> root = CloudRoot()) topDepth = DepthBelowRoot(path, *root);
  FolderStack folders(path);
  if (folders.Adopt(std::move(top)) != 0) return;
  while (!folders.Empty()) {
    std::optional<FolderStack::Entry> entry = folders.Next();
    if (!entry) {
      folders.Leave();  // a folder that cannot be reached again is passed over
      continue;
    }
    struct statx info {};
    const bool described = statx(folders.Fd(), entry->name.c_str(),
                                 AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_SIZE,
                                 &info) == 0;
    if (described && (info.stx_mask & STATX_TYPE) && S_ISDIR(info.stx_mode)) {
      folders.Enter(entry->name.c_str());  // an unreadable folder is skipped
      continue;
    }
    // An item that cannot be described is listed as a plain file with nothing known.
    WalkItem item;
    item.path = folders.PathOf(entry->name);
    if (described) FillFromStatx(info, item.attributes);
    const bool cloudItem = topDepth && *topDepth + static_cast<int>(folders.Depth()) >= 2;
    if (described && cloudItem) {
      ReadSyncState(AttributePath(item.path, folders.Fd(), entry->name), item.attributes);
    } else {
      item.attributes.isCloudItem = false;
    }
    visit(std::move(item));
  }
}

ItemAttributes AttributesOf(const std::string& path) {
  ItemAttributes attributes;
  struct statx info {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE, &info) == 0) {
    FillFromStatx(info, attributes);
  }
  if (IsCloudItemPath(path)) {
    ReadSyncState(path, attributes);
  } else {
    attributes.isCloudItem = false;
  }
  return attributes;
}

}  // namespace orvo::platform::linux_impl
