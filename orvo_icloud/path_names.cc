/*
 * Splits, joins and tidies slash-separated path strings by their spelling alone, without touching
 * the file system. LastPathComponent and DeletingLastPathComponent both trim trailing separators
 * first. PlaceholderPath and StagingPath rebuild a sibling path from those two pieces through
 * AppendingPathComponent.
 */
#include "path_names.h"

#include <climits>
#include <cstdint>
#include <span>
#include <vector>

#include "hex.h"
#include "platform/platform.h"

namespace orvo {
namespace {

// A path made only of separators, such as "///", becomes "/", while an empty path stays empty.
std::string WithoutTrailingSeparators(const std::string& path) {
  std::string::size_type end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? path : std::string("/");
  return path.substr(0, end + 1);
}

}  // namespace

std::string LastPathComponent(const std::string& path) {
  std::string trimmed = WithoutTrailingSeparators(path);
  if (trimmed == "/") return trimmed;
  std::string::size_type slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string DeletingLastPathComponent(const std::string& path) {
  std::string trimmed = WithoutTrailingSeparators(path);
  if (trimmed == "/") return trimmed;
  std::string::size_type slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  // Separators just before the last component are skipped too: "/a//b" gives "/a", and "//b" has
  // nothing before them, so it gives "/".
  std::string::size_type end = trimmed.find_last_not_of('/', slash);
  return end == std::string::npos ? std::string("/") : trimmed.substr(0, end + 1);
}

std::string AppendingPathComponent(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string StandardizedPath(const std::string& path) {
  if (path.empty()) return path;
  const bool absolute = path.front() == '/';
  std::vector<std::string> parts;
  // Running to size() inclusive reads the final component after the last separator; i reaching
  // size()+1 ends the loop.
  for (std::string::size_type i = 0; i <= path.size();) {
    std::string::size_type slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels the previous real component. With nothing to cancel, a relative path keeps
      // it, so "../a/../.." yields "../..".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;  // above the root is the root
    }
    parts.push_back(std::move(part));
  }
  std::string result = absolute ? "/" : "";
  for (const std::string& part : parts) {
    if (!result.empty() && result.back() != '/') result += '/';
    result += part;
  }
  // Only a relative path that cancels down to nothing, such as "a/..", leaves result empty here.
  return result.empty() ? std::string(".") : result;
}

std::string PlaceholderPath(const std::string& path) {
  return AppendingPathComponent(DeletingLastPathComponent(path),
                                "." + LastPathComponent(path) + ".icloud");
}

std::string StagingName(const std::string& name, std::string_view suffix) {
  // room leaves one byte for the leading dot: with NAME_MAX 255 and ".orvo-tmp" (9 bytes) it is
  // 245.
  const size_t room = NAME_MAX - 1 - suffix.size();
  constexpr size_t kDigestDigits = 16;
  std::string stem = name;
  if (name.size() > room) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    const platform::Sha256Digest digest = platform::Sha256(bytes);
    // The stem keeps room - 1 - 16 bytes of the name, then "~" and 8 digest bytes as hex, so it is
    // exactly room bytes long.
    stem = name.substr(0, room - 1 - kDigestDigits) + "~" +
           HexDigits(std::span(digest).first(kDigestDigits / 2));
  }
  return "." + stem + std::string(suffix);
}

std::string StagingPath(const std::string& path, std::string_view suffix) {
  return AppendingPathComponent(DeletingLastPathComponent(path),
                                StagingName(LastPathComponent(path), suffix));
}

bool IsStagingName(const std::string& name) {
  for (std::string_view suffix : {kWriteStagingSuffix, kCopyStagingSuffix}) {
    // The shape needs a leading dot, a suffix and at least one byte between them, so ".orvo-tmp"
    // alone is no staging name.
    if (name.size() > 1 + suffix.size() && name.front() == '.' && name.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace orvo
