#include "live_query.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>

#include "cloud_layout.h"
#include "file_descriptor.h"
#include "folder_stack.h"
#include "open_beneath.h"

namespace orvo::platform::linux_impl {
namespace {

constexpr const char* kDocuments = "Documents";
constexpr const char* kIdentityName = ".identity";

// The root: containers coming and going, and the identity file (signing in and out).
constexpr std::uint32_t kRootMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// A container: its Documents folder coming and going.
constexpr std::uint32_t kContainerMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// Inside Documents: additions, removals, renames, content and attribute (sync state)
// changes.
constexpr std::uint32_t kDocumentsMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// Never a second watch on a folder already watched (a bind mount that loops back): such
// a folder is skipped. Links are never followed on the way (see OpenInTree); the watch
// itself is placed through the open folder's descriptor.
constexpr std::uint32_t kBelowRootFlags = IN_ONLYDIR | IN_MASK_CREATE | IN_EXCL_UNLINK;

// Opens a folder of the tree: the root as its path names it (it may be a link, which the
// rest of the addon reads through too), anything below it without passing any link on
// the way. A folder renamed away and replaced by a link (to "/", say) is then never
// entered, read or watched, whichever folder on the path was swapped.
FileDescriptor OpenInTree(const std::string& root, const std::string& path) {
  FileDescriptor top(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top || path == root) return top;
  if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
      path[root.size()] != '/') {
    errno = EINVAL;
    return FileDescriptor();
  }
  return OpenBeneath(top.get(), path.substr(root.size() + 1), O_RDONLY | O_DIRECTORY);
}

// What a subfolder of a folder at `level` is, or false when it is out of scope.
bool ChildLevel(TreeLevel level, const char* name, TreeLevel& child) {
  switch (level) {
    case TreeLevel::kRoot:
      child = TreeLevel::kContainer;
      return true;
    case TreeLevel::kContainer:
      child = TreeLevel::kDocuments;
      return std::string_view(name) == kDocuments;
    case TreeLevel::kDocuments:
      child = TreeLevel::kDocuments;
      return true;
  }
  return false;
}

// Calls `visit(name, info)` for each entry of the open folder (lstat, links not
// followed); false when the folder cannot be read.
bool ForEachEntry(FileDescriptor folder,
                  const std::function<void(const char* name, const struct stat* info, bool isDir)>& visit,
                  bool needInfo) {
  if (!folder) return false;
  DIR* dir = fdopendir(folder.get());
  if (dir == nullptr) return false;
  folder.Release();  // closed with `dir`
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    struct stat info {};
    bool haveInfo = false;
    bool isDir = entry->d_type == DT_DIR;
    if (needInfo || entry->d_type == DT_UNKNOWN) {
      haveInfo = fstatat(dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) == 0;
      if (!haveInfo) continue;  // gone meanwhile
      isDir = S_ISDIR(info.st_mode);
    }
    visit(name, haveInfo ? &info : nullptr, isDir);
  }
  closedir(dir);
  return true;
}

void Mix(std::uint64_t& digest, std::uint64_t value) {
  digest ^= value + 0x9e3779b97f4a7c15ULL + (digest << 6) + (digest >> 2);
}

bool SignedInAt(const std::string& root) {
  struct stat info {};
  const std::string identity = root + "/" + kIdentityName;
  // The same rule as isSignedIn(): a file larger than any token is no account.
  return stat(identity.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
         info.st_size <= kMaxIdentityTokenBytes;
}

}  // namespace

std::uint64_t DigestOfTree(const std::string& root, const std::string& path, TreeLevel level,
                           size_t& results) {
  std::uint64_t digest = 0;
  // On a folder stack: no recursion, a bounded number of open folders, and each folder
  // entered by descriptor from the one above it, links never followed.
  FolderStack folders(path);
  std::vector<TreeLevel> levels{level};
  if (folders.Adopt(OpenInTree(root, path)) != 0) return digest;
  Mix(digest, std::hash<std::string>{}(path));
  while (!folders.Empty()) {
    std::optional<FolderStack::Entry> entry = folders.Next();
    if (!entry) {
      folders.Leave();  // a folder that cannot be reached again is passed over
      levels.resize(folders.Depth());
      continue;
    }
    const TreeLevel folderLevel = levels.back();
    const char* name = entry->name.c_str();
    struct stat info {};
    bool isDir = entry->type == DT_DIR;
    if (folderLevel == TreeLevel::kDocuments || entry->type == DT_UNKNOWN) {
      if (fstatat(folders.Fd(), name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      isDir = S_ISDIR(info.st_mode);
    }
    if (folderLevel == TreeLevel::kDocuments) {
      ++results;
      Mix(digest, std::hash<std::string_view>{}(name));
      Mix(digest, info.st_ino);
      Mix(digest, info.st_mode);
      Mix(digest, static_cast<std::uint64_t>(info.st_size));
      Mix(digest, static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000ULL +
                      static_cast<std::uint64_t>(info.st_mtim.tv_nsec));
      // The change time moves with extended attributes: the sync state.
      Mix(digest, static_cast<std::uint64_t>(info.st_ctim.tv_sec) * 1000000000ULL +
                      static_cast<std::uint64_t>(info.st_ctim.tv_nsec));
    }
    TreeLevel child;
    if (isDir && ChildLevel(folderLevel, name, child) && folders.Enter(name) == 0) {
      levels.push_back(child);
      Mix(digest, std::hash<std::string>{}(folders.Path()));
    }
  }
  return digest;
}

LiveQuery::LiveQuery(EventLoop& loop, std::string cloudRoot, Notice notice, Options options)
    : root_(std::move(cloudRoot)),
      notice_(std::move(notice)),
      options_(options),
      inotify_(loop, [this](const inotify_event& event) { OnEvent(event); }),
      anchor_(inotify_, root_, kRootMask),
      batch_(loop, [this] {
        windowOpen_ = false;
        notice_();
      }),
      poll_(loop, [this] { Poll(); }) {}

// Closing the inotify instance drops every watch.
LiveQuery::~LiveQuery() = default;

void LiveQuery::Start() {
  Gather();
  notice_();
}

void LiveQuery::Gather() {
  Clear();
  if (root_.empty()) return;
  // Watched first, then looked at: a sign-in after the look is an event on the root.
  anchor_.Update();
  signedIn_ = SignedInAt(root_);
  if (anchor_.rootWd() >= 0) {
    RootAppeared(/*report=*/false);
  } else if (!anchor_.Watching()) {
    size_t ignored = 0;
    unwatched_[root_] = {Level::kRoot, DigestOfTree(root_, root_, Level::kRoot, ignored)};
  }
  if (!unwatched_.empty() && !polling_) {
    polling_ = true;
    poll_.Arm(options_.pollMilliseconds, true);
  }
}

void LiveQuery::Clear() {
  folders_.clear();
  unwatched_.clear();
  anchor_.Forget();
  inotify_.Reopen();
}

void LiveQuery::RootAppeared(bool report) {
  const int wd = anchor_.rootWd();
  folders_[wd] = Folder{root_, "", -1, Level::kRoot, {}};
  std::vector<Pending> pending;
  ForEachEntry(
      OpenInTree(root_, root_),
      [&](const char* name, const struct stat*, bool isDir) {
        if (isDir) pending.push_back({wd, name, root_ + "/" + name, Level::kContainer});
      },
      false);
  const size_t results = AddTrees(std::move(pending));
  if (!report) return;
  UpdateSignedIn();
  if (results > 0) Changed();
}

void LiveQuery::RootGone() {
  const bool hadResults = !folders_.empty();
  Clear();
  anchor_.Update();
  if (anchor_.rootWd() >= 0) RootAppeared(/*report=*/true);
  UpdateSignedIn();
  if (hadResults) Changed();
}

int LiveQuery::AddWatch(const std::string& path, Level level, FileDescriptor& folder) {
  if (options_.watchLimit >= 0 && static_cast<long>(folders_.size()) >= options_.watchLimit) {
    errno = ENOSPC;
    return -1;
  }
  folder = OpenInTree(root_, path);
  if (!folder) return -1;  // gone, not a folder, or reached through a link
  const std::uint32_t mask = level == Level::kContainer ? kContainerMask : kDocumentsMask;
  // Through the descriptor's own entry in /proc: the watch lands on the folder just
  // opened, never on what the path might name by now.
  const int wd = inotify_.Add("/proc/self/fd/" + std::to_string(folder.get()), mask | kBelowRootFlags);
  if (wd < 0 && errno == ENOENT) errno = ENOTSUP;  // the folder is open: no /proc to watch through
  return wd;
}

size_t LiveQuery::AddTrees(std::vector<Pending> pending) {
  size_t results = 0;
  while (!pending.empty()) {
    Pending item = std::move(pending.back());
    pending.pop_back();
    FileDescriptor opened;
    const int wd = AddWatch(item.path, item.level, opened);
    if (wd < 0) {
      if (errno == ENOSPC || errno == ENOMEM || errno == EBADF || errno == ENOTSUP) {
        // The kernel refuses more watches: this part is looked at periodically instead.
        size_t found = 0;
        unwatched_[item.path] = {item.level, DigestOfTree(root_, item.path, item.level, found)};
        results += found;
        if (!polling_) {
          polling_ = true;
          poll_.Arm(options_.pollMilliseconds, true);
        }
      }
      continue;  // otherwise gone, not a folder, a link, or a folder already watched
    }
    auto parent = folders_.find(item.parent);
    if (parent != folders_.end()) parent->second.children[item.name] = wd;
    Folder& folder = folders_[wd];
    folder = Folder{item.path, item.name, item.parent, item.level, {}};
    // Read after the watch is in place: what was made before it is found here, what is
    // made after it is reported.
    ForEachEntry(
        std::move(opened),
        [&](const char* name, const struct stat*, bool isDir) {
          if (item.level == Level::kDocuments) ++results;
          Level child;
          if (isDir && ChildLevel(item.level, name, child)) {
            pending.push_back({wd, name, item.path + "/" + name, child});
          }
        },
        false);
  }
  return results;
}

size_t LiveQuery::AddChild(int parent, const std::string& name, Level level, bool replace) {
  auto folder = folders_.find(parent);
  if (folder == folders_.end()) return 0;
  const std::string path = folder->second.path + "/" + name;
  if (folder->second.children.count(name) != 0 || unwatched_.count(path) != 0) {
    // Already found by reading the folder; a folder moved over it replaces it.
    if (!replace) return 0;
    RemoveChild(parent, name);
  }
  return AddTrees({Pending{parent, name, path, level}});
}

bool LiveQuery::RemoveChild(int parent, const std::string& name) {
  auto folder = folders_.find(parent);
  if (folder == folders_.end()) return false;
  const std::string path = folder->second.path + "/" + name;
  bool heldDocuments = false;
  auto child = folder->second.children.find(name);
  if (child != folder->second.children.end()) heldDocuments = RemoveTree(child->second);
  auto part = unwatched_.find(path);
  if (part != unwatched_.end()) {
    heldDocuments = true;
    unwatched_.erase(part);
  }
  ForgetUnwatchedBelow(path);
  return heldDocuments;
}

bool LiveQuery::RemoveTree(int top) {
  auto found = folders_.find(top);
  if (found == folders_.end()) return false;
  auto parent = folders_.find(found->second.parent);
  if (parent != folders_.end()) {
    auto child = parent->second.children.find(found->second.name);
    if (child != parent->second.children.end() && child->second == top) {
      parent->second.children.erase(child);
    }
  }
  ForgetUnwatchedBelow(found->second.path);
  bool heldDocuments = false;
  std::vector<int> pending{top};
  while (!pending.empty()) {
    const int wd = pending.back();
    pending.pop_back();
    auto folder = folders_.find(wd);
    if (folder == folders_.end()) continue;
    if (folder->second.level == Level::kDocuments) heldDocuments = true;
    for (const auto& [name, child] : folder->second.children) pending.push_back(child);
    inotify_.Remove(wd);
    folders_.erase(folder);
  }
  return heldDocuments;
}

void LiveQuery::ForgetUnwatchedBelow(const std::string& path) {
  const std::string prefix = path + "/";
  for (auto part = unwatched_.lower_bound(prefix);
       part != unwatched_.end() && part->first.compare(0, prefix.size(), prefix) == 0;) {
    part = unwatched_.erase(part);
  }
}

void LiveQuery::OnEvent(const inotify_event& event) {
  if (event.wd < 0 || (event.mask & IN_Q_OVERFLOW)) {
    // Events were lost: gather everything again and report, whatever changed.
    Gather();
    Changed();
    return;
  }
  if (anchor_.IsAnchor(event.wd)) {
    anchor_.Update();
    if (anchor_.rootWd() >= 0 && folders_.count(anchor_.rootWd()) == 0) RootAppeared(true);
    return;
  }
  auto found = folders_.find(event.wd);
  if (found == folders_.end()) return;  // a watch already forgotten
  const Level level = found->second.level;
  if (event.mask & IN_IGNORED) {
    // The folder is gone without its parent saying so (an unmounted file system).
    if (level == Level::kRoot) {
      RootGone();
    } else if (RemoveTree(event.wd)) {
      Changed();
    }
    return;
  }
  const std::string name = event.len > 0 ? std::string(event.name) : std::string();
  const bool isDir = (event.mask & IN_ISDIR) != 0;
  const bool appeared = (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0;
  const bool vanished = (event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
  const bool movedIn = (event.mask & IN_MOVED_TO) != 0;
  switch (level) {
    case Level::kRoot:
      if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        RootGone();
      } else if (name == kIdentityName) {
        UpdateSignedIn();
      } else if (isDir && !name.empty()) {
        bool changed = vanished && RemoveChild(event.wd, name);
        if (appeared && AddChild(event.wd, name, Level::kContainer, movedIn) > 0) changed = true;
        if (changed) Changed();
      }
      return;
    case Level::kContainer:
      if (isDir && name == kDocuments) {
        bool changed = vanished && RemoveChild(event.wd, name);
        if (appeared && AddChild(event.wd, name, Level::kDocuments, movedIn) > 0) changed = true;
        if (changed) Changed();
      }
      return;
    case Level::kDocuments:
      if (isDir && vanished) RemoveChild(event.wd, name);
      if (isDir && appeared) AddChild(event.wd, name, Level::kDocuments, movedIn);
      Changed();
      return;
  }
}

void LiveQuery::UpdateSignedIn() {
  const bool now = !root_.empty() && SignedInAt(root_);
  if (now == signedIn_) return;
  signedIn_ = now;
  OpenWindow();  // the results appear or go
}

void LiveQuery::Changed() {
  if (signedIn_) OpenWindow();  // signed out, the query has no results to change
}

void LiveQuery::OpenWindow() {
  if (windowOpen_) return;
  windowOpen_ = true;
  batch_.Arm(options_.batchingMilliseconds, false);
}

void LiveQuery::Poll() {
  if (!anchor_.Watching()) {
    if (!inotify_.ok()) inotify_.Reopen();  // instances may have been freed meanwhile
    anchor_.Update();
    if (anchor_.Watching()) {
      Gather();
      Changed();
      return;
    }
  }
  UpdateSignedIn();
  bool changed = false;
  for (auto& [path, part] : unwatched_) {
    size_t ignored = 0;
    const std::uint64_t digest = DigestOfTree(root_, path, part.level, ignored);
    if (digest != part.digest) {
      part.digest = digest;
      changed = true;
    }
  }
  if (unwatched_.empty()) {
    polling_ = false;
    poll_.Disarm();
  }
  if (changed) Changed();
}

}  // namespace orvo::platform::linux_impl
