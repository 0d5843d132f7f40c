// The agent's logic: keeps the sync-state attributes, placeholders and the account file
// of the served folders true to what Syncthing knows, fetches evicted files on request,
// and turns a write over a placeholder into a successor of the version it replaces.
// Single-threaded: the daemon's main loop calls it with Syncthing's events and local
// changes. It never creates file versions or deletions by itself (a conflict copy only
// to keep a write over a placeholder beside a newer version it never saw): it
// only asks Syncthing to scan what others wrote and changes ignore lines it owns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ignore_lines.h"
#include "platform/cloud_files.h"
#include "platform/syncthing.h"
#include "remembered_store.h"
#include "served_folders.h"

namespace orvo::sync {

class Agent {
 public:
  using Log = std::function<void(const std::string&)>;
  Agent(Syncthing& syncthing, CloudFiles& files, Log log);

  // Reads the folders and brings every served file in line. False when Syncthing could
  // not be asked: then nothing is changed (Syncthing being down is not a sign-out).
  bool Reconcile();
  void HandleEvents(const std::vector<Event>& events);
  // Paths below served folders changed on disc (written, removed, attributes changed).
  // One batch asks Syncthing for one scan per file, or one of the whole folder for many.
  void HandleLocalChanges(const std::vector<std::string>& paths);
  void HandleLocalChange(const std::string& path) { HandleLocalChanges({path}); }
  // Looks again at what is being fetched (downloads, writes waiting aside), so a step
  // Syncthing was slow to take does not wait for the next full pass.
  void Tick();
  // Saves what the agent remembers, when it changed.
  void Save();

  std::vector<std::string> ServedPaths() const;
  // Files whose current version is not known to be held by another device yet.
  std::size_t NotUploadedCount() const;

 private:
  struct Folder {
    ServedFolder served;
    std::set<std::string> evicted;
    std::map<std::string, bool> ignoreChanges;  // name -> evicted, not yet written
    std::set<std::string> needed;
    std::map<std::string, std::int64_t> errors;
    std::set<std::string> notUploaded;
    std::set<std::string> scans;
    std::set<std::string> fetching;  // downloads asked for, and writes waiting aside
    // Files known uploaded that are asked about again, a few per tick: a peer's news
    // (an index update, a connection coming or going) may mean it dropped them.
    std::set<std::string> heldChecks;
    bool heldChecksAgain = false;
    bool ignoresDamaged = false;     // its ignore list is not edited: evictions rest as they are
  };

  bool ReconcileFolder(Folder& folder);
  bool RefreshIgnores(Folder& folder, std::set<std::string>* changed);
  // `inGlobal`: whether the global index lists the name, when already known.
  // `walked`: what a walk of the folder just found at the name (the real file and the
  // placeholder), so a full pass looks at each file once.
  struct Walked {
    std::optional<DiskFile> real;
    std::optional<DiskFile> placeholder;
  };
  // `askAgain`: ask Syncthing even about a file seen held before and unchanged since.
  void ReconcileName(Folder& folder, const std::string& name, std::optional<bool> inGlobal,
                     const Walked* walked = nullptr, bool askAgain = false);
  void ReconcileRealFile(Folder& folder, const std::string& name, const DiskFile& real, bool askAgain);
  // Whether another device of the folder is connected now (unknown counts as yes).
  bool PeerConnected(const Folder& folder) const;
  void RefreshConnections();
  void CheckHeldAgain(Folder& folder);
  void ReconcileAside(Folder& folder, const std::string& name, const std::optional<DiskFile>& real);
  // Whether `fetched` is the version this device last had of the file (before it was evicted).
  bool SeenHere(Folder& folder, const std::string& name, const FileInfo& fetched);
  bool InGlobal(Folder& folder, const std::string& name);
  // The not-uploaded files that every other device of the folder still needs (so none
  // holds them); nothing when the set is small enough to ask about each file, or when a
  // peer's list cannot be read.
  std::set<std::string> NeededByEveryPeer(Folder& folder);
  void SetEvicted(Folder& folder, const std::string& name, bool evicted);
  void Flush(Folder& folder);
  void UpdateIdentity(const std::vector<FolderConfig>& all);
  Folder* FindFolder(const std::string& id);
  void Report(const std::string& what, const std::string& error);

  Syncthing& syncthing_;
  CloudFiles& files_;
  Log log_;
  std::string myId_;
  std::vector<Folder> folders_;
  std::optional<std::set<std::string>> connected_;  // nothing when Syncthing could not say
  Memory memory_;
  bool memoryLoaded_ = false;
  bool memoryChanged_ = false;
  std::set<std::string> warned_;
  bool unreachable_ = false;  // reported once until Syncthing answers again
};

// Whether a folder-relative name from outside is one the agent may touch: relative, no
// empty, "." or ".." component.
bool IsSafeName(const std::string& name);

}  // namespace orvo::sync
