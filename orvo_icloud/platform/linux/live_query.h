// The live query over the documents of every container, on inotify: an initial walk that
// puts a watch on every folder, then batched updates. It never goes blind: a folder made
// and filled before its watch is in place is read after the watch is added, a kernel
// queue overflow re-gathers, and a part the kernel refuses to watch (the per-user watch
// limit) is looked at periodically instead.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "../notifications.h"
#include "file_descriptor.h"
#include "inotify.h"
#include "root_anchor.h"

namespace orvo::platform::linux_impl {

// Where a folder lies: the root, a container, or a Documents folder and what it holds.
enum class TreeLevel { kRoot, kContainer, kDocuments };

class LiveQuery final : public Observation {
 public:
  struct Options {
    int batchingMilliseconds = kQueryBatchingMilliseconds;
    // How often a part without watches is looked at again.
    int pollMilliseconds = 2000;
    // For tests: behave as if the kernel refused watches beyond this many folders.
    long watchLimit = -1;
  };

  LiveQuery(EventLoop& loop, std::string cloudRoot, Notice notice, Options options);
  ~LiveQuery() override;

  // The initial gathering, then the gathering-finished notice. Dispatcher thread.
  void Start();

  // For tests: how many folders are watched, and how many parts are looked at instead.
  size_t watchedFolders() const { return folders_.size(); }
  size_t unwatchedParts() const { return unwatched_.size(); }

 private:
  using Level = TreeLevel;
  struct Folder {
    std::string path;
    std::string name;
    int parent = -1;
    Level level = Level::kRoot;
    std::map<std::string, int> children;  // watched subfolders by name
  };
  struct Pending {
    int parent;
    std::string name;
    std::string path;
    Level level;
  };
  // A part without a watch: the digest of what it held when last looked at.
  struct Unwatched {
    Level level;
    std::uint64_t digest;
  };

  void OnEvent(const inotify_event& event);
  void Gather();
  // Forgets every folder and drops every watch.
  void Clear();
  // Watches the root's containers; with `report`, what they hold counts as a change.
  void RootAppeared(bool report);
  void RootGone();
  // Watches and reads the pending folders and everything below them; returns how many
  // results (items inside Documents folders) were found.
  size_t AddTrees(std::vector<Pending> pending);
  size_t AddChild(int parent, const std::string& name, Level level, bool replace);
  // Forgets a child folder (watched or not) and everything below it; true when that held
  // a Documents folder.
  bool RemoveChild(int parent, const std::string& name);
  bool RemoveTree(int wd);
  void ForgetUnwatchedBelow(const std::string& path);
  // Opens the folder into `folder` and watches it; the watch descriptor or -1 (errno).
  int AddWatch(const std::string& path, Level level, FileDescriptor& folder);
  void UpdateSignedIn();
  void Changed();
  void OpenWindow();
  void Poll();

  std::string root_;
  Notice notice_;
  Options options_;
  Inotify inotify_;
  RootAnchor anchor_;
  Timer batch_;
  Timer poll_;
  std::unordered_map<int, Folder> folders_;
  std::map<std::string, Unwatched> unwatched_;
  bool signedIn_ = false;
  bool windowOpen_ = false;
  bool polling_ = false;
};

// The digest of everything in a part of the tree below `root` (names, types, sizes,
// times, inodes), walked without recursion and never through a link; `results` counts the
// items inside Documents folders.
std::uint64_t DigestOfTree(const std::string& root, const std::string& path, TreeLevel level,
                           size_t& results);

}  // namespace orvo::platform::linux_impl
