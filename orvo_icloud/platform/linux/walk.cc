#include "walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "cloud_layout.h"
#include "file_descriptor.h"

namespace orvo::platform::linux_impl {
namespace {

void FillFromStatx(const struct statx& info, ItemAttributes& attributes) {
  if (info.stx_mask & STATX_TYPE) attributes.isDirectory = S_ISDIR(info.stx_mode);
  if (info.stx_mask & STATX_SIZE) attributes.size = static_cast<double>(info.stx_size);
}

// `depth` is how far the folder lies below the cloud root (nothing when outside it);
// items at depth 2 and more are cloud items.
void WalkFolder(int fd, const std::string& path, std::optional<int> depth,
                const std::function<void(WalkItem&&)>& visit) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  const std::optional<int> childDepth = depth ? std::optional<int>(*depth + 1) : std::nullopt;
  const std::string prefix = path == "/" ? path : path + "/";
  for (;;) {
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;  // an error ends this folder only
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    WalkItem item;
    item.path = prefix + name;
    struct statx info {};
    const bool described = statx(::dirfd(dir), name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                                 STATX_TYPE | STATX_SIZE, &info) == 0;
    if (described) FillFromStatx(info, item.attributes);
    // An item that cannot be described is listed as a plain file with nothing known.
    if (described && childDepth && *childDepth >= 2) {
      ReadSyncState(item.path, item.attributes);
    } else {
      item.attributes.isCloudItem = false;
    }
    const bool isFolder = item.attributes.isDirectory.value_or(false);
    std::string childPath = isFolder ? item.path : std::string();
    visit(std::move(item));
    if (isFolder) {
      int child = openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) WalkFolder(child, childPath, childDepth, visit);
    }
  }
  closedir(dir);
}

}  // namespace

void WalkTree(const std::string& dir, const std::function<void(WalkItem&&)>& visit) {
  // Reported paths are absolute with "." and ".." resolved, as a file URL's path is.
  const std::string path = NormalisedAbsolute(dir);
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::optional<int> depth;
  if (std::optional<std::string> root = CloudRoot()) depth = DepthBelowRoot(path, *root);
  WalkFolder(fd, path, depth, visit);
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
