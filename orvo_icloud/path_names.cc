#include "path_names.h"

namespace orvo {
namespace {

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
  std::string::size_type end = trimmed.find_last_not_of('/', slash);
  return end == std::string::npos ? std::string("/") : trimmed.substr(0, end + 1);
}

std::string AppendingPathComponent(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace orvo
