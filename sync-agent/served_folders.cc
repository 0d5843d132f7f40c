/*
 * Picks the folders the agent serves and maps absolute paths into them. SelectServed keeps each
 * folder's path in NormalisedPath form, which Locate needs because it matches paths by plain
 * string prefix. The two name tests then take the folder-relative names that Locate returns.
 */
#include "served_folders.h"

#include <filesystem>

namespace orvo::sync {

std::string NormalisedPath(const std::string& path) {
  // lexically_normal keeps a trailing separator, so "/a/./b//" becomes "/a/b/" and the loop below
  // then gives "/a/b"; the size check leaves "/" whole.
  std::string result = std::filesystem::path(path).lexically_normal().string();
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

std::vector<ServedFolder> SelectServed(const std::vector<FolderConfig>& folders, const std::string& root) {
  std::vector<ServedFolder> served;
  const std::string normalRoot = NormalisedPath(root);
  for (const FolderConfig& folder : folders) {
    if (folder.path.empty() || folder.path.front() != '/') continue;
    const std::string path = NormalisedPath(folder.path);
    const bool atRoot = path == normalRoot;
    const std::string parent = std::filesystem::path(path).parent_path().string();
    const std::string leaf = std::filesystem::path(path).filename().string();
    const bool container = parent == normalRoot && !leaf.empty() && leaf != "." && leaf != "..";
    if (atRoot || container) served.push_back({folder, path, atRoot});
  }
  return served;
}

bool IsCloudItem(const ServedFolder& folder, const std::string& name) {
  return !folder.atRoot || name.find('/') != std::string::npos;
}

bool IsSyncthingFile(const std::string& relative) {
  // With no '/', rfind gives npos and npos + 1 wraps to 0, so base is the whole name.
  const std::string base = relative.substr(relative.rfind('/') + 1);
  return relative == ".stignore" || relative == ".stfolder" || relative.starts_with(".stfolder/") ||
         relative == ".stversions" || relative.starts_with(".stversions/") ||
         (base.starts_with(".syncthing.") && base.ends_with(".tmp")) || base.starts_with("~syncthing~");
}

std::optional<Located> Locate(const std::vector<ServedFolder>& served, const std::string& path) {
  const ServedFolder* best = nullptr;
  for (const ServedFolder& folder : served) {
    // The longest matching prefix wins: with "/c" and "/c/work" served, "/c/work/a.md" resolves to
    // "/c/work" with the name "a.md". The size test keeps the name non-empty.
    if (path.size() > folder.path.size() + 1 && path.starts_with(folder.path + "/") &&
        (!best || folder.path.size() > best->path.size())) {
      best = &folder;
    }
  }
  if (!best) return std::nullopt;
  return Located{best, path.substr(best->path.size() + 1)};
}

}  // namespace orvo::sync
