// Which Syncthing folders the agent serves: those whose path is the cloud root or a
// container directly under it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/syncthing.h"

namespace orvo::sync {

struct ServedFolder {
  FolderConfig config;
  std::string path;  // normalised, no trailing "/"
  bool atRoot = false;
};

std::vector<ServedFolder> SelectServed(const std::vector<FolderConfig>& folders, const std::string& root);

// Whether `name` (relative to the served folder) is a cloud item: two or more levels
// below the root. Files directly in the root are local files.
bool IsCloudItem(const ServedFolder& folder, const std::string& name);

// The served folder that holds the absolute, normalised `path`, and the name inside it.
struct Located {
  const ServedFolder* folder = nullptr;
  std::string name;
};
std::optional<Located> Locate(const std::vector<ServedFolder>& served, const std::string& path);

// Whether a folder-relative name is one of Syncthing's own files, by their exact names
// (a user's ".stash.md" is a document): the marker and versions folders and the ignore
// list at the top, and its temporary files while it pulls.
bool IsSyncthingFile(const std::string& relative);

// Lexically normalised absolute path without a trailing "/".
std::string NormalisedPath(const std::string& path);

}  // namespace orvo::sync
