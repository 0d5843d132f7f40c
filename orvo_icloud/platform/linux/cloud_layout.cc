/*
 * Locates the cloud documents tree under the user's data folder, decides which paths lie inside it
 * and how deep, and reads each item's sync state from its extended attributes. Every variable
 * lookup goes through Variable. Variable reads the process environment unless a UsingEnvironment
 * on the current thread has pointed environmentInUse at an EnvironmentCopy, which is the only
 * shared state here. CloudRoot is recomputed on every call, so container lookup, sign-in checks
 * and token reads follow the current environment.
 */
#include "cloud_layout.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "file_descriptor.h"

namespace orvo::platform::linux_impl {
namespace {

// lgetxattr reads a link's own attributes, never its target's. A missing attribute or any other
// failure gives nothing.
std::optional<std::string> Attribute(const std::string& path, const char* name) {
  char buffer[256];
  ssize_t length = lgetxattr(path.c_str(), name, buffer, sizeof buffer);
  // A value too long for the buffer is present but none of the protocol's short values.
  if (length < 0 && errno == ERANGE) return std::string(sizeof buffer, '?');
  if (length < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(length));
}

// The listing is a run of NUL-terminated names. Finding none that starts with "user.cloud." lets
// ReadSyncState skip every per-attribute read.
bool HasCloudAttributes(const std::string& path) {
  char names[1024];
  ssize_t length = llistxattr(path.c_str(), names, sizeof names);
  if (length < 0) return errno == ERANGE;  // too many to list here: look them up one by one
  for (ssize_t i = 0; i < length;) {
    std::string_view name(names + i);
    if (name.starts_with("user.cloud.")) return true;
    i += static_cast<ssize_t>(name.size()) + 1;
  }
  return false;
}

// Codes 4354 and 4355 get their own wording, and any other code is quoted in the message. The code
// is passed on unchanged as the error's code.
ErrorPtr UploadError(const std::string& path, std::int64_t code) {
  const std::string q = "\"" + path + "\"";
  std::string description;
  switch (code) {
    case 4354:
      description = "The file " + q +
                    " couldn't be uploaded because there isn't enough space in the cloud storage.";
      break;
    case 4355:
      description = "The file " + q + " couldn't be uploaded because the cloud server isn't available.";
      break;
    default:
      description = "The file " + q + " couldn't be uploaded (error " + std::to_string(code) + ").";
      break;
  }
  return MakeError(kCocoaErrorDomain, code, std::move(description));
}

// Every variable this layer reads: the data, runtime and cache folders and the home folder.
constexpr const char* kVariables[] = {"XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};

// Only UsingEnvironment sets this, and only for its lifetime on this thread. While it is null,
// lookups go to getenv.
thread_local const EnvironmentCopy* environmentInUse = nullptr;

std::optional<std::string> Variable(const char* name) {
  if (environmentInUse != nullptr) return environmentInUse->Get(name);
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> AbsoluteVariable(const char* name) {
  std::optional<std::string> value = Variable(name);
  // A relative value, including an empty one, counts as unset.
  if (!value || !value->starts_with('/')) return std::nullopt;
  return value;
}

std::optional<std::string> HomeDirectory() {
  if (auto home = AbsoluteVariable("HOME")) return home;
  // getpwuid_r writes the entry's strings into this buffer. An entry too large for it, a missing
  // entry and a home that is not absolute all give nothing.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

std::optional<std::string> CloudRoot() {
  std::optional<std::string> data = AbsoluteVariable("XDG_DATA_HOME");
  if (!data) {
    std::optional<std::string> home = HomeDirectory();
    if (!home) return std::nullopt;
    data = *home + "/.local/share";
  }
  // Normalising makes the root match the prefixes DepthBelowRoot checks: XDG_DATA_HOME "/d/" gives
  // "/d/CloudDocuments".
  return NormalisedAbsolute(*data + "/CloudDocuments");
}

bool IsSafeComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string Absolute(const std::string& path) {
  std::string result = path;
  if (result.empty() || result.front() != '/') {
    std::error_code ignored;
    std::string cwd = std::filesystem::current_path(ignored).string();
    // An empty path stands for the working folder itself.
    result = result.empty() ? cwd : cwd + "/" + result;
  }
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

std::string NormalisedAbsolute(const std::string& path) {
  std::string result = std::filesystem::path(Absolute(path)).lexically_normal().string();
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

std::optional<int> DepthBelowRoot(const std::string& normalisedPath, const std::string& root) {
  if (normalisedPath == root) return 0;
  // The root "/" is its own prefix. Any other root needs the separator, so that "/rootx" is not
  // taken to be inside "/root".
  const std::string prefix = root == "/" ? root : root + "/";
  if (!normalisedPath.starts_with(prefix)) return std::nullopt;
  int depth = 0;
  for (size_t i = prefix.size(); i <= normalisedPath.size();) {
    size_t slash = normalisedPath.find('/', i);
    if (slash == std::string::npos) slash = normalisedPath.size();
    // Empty components from doubled separators are not counted: with root "/r", "/r/c//f" has
    // depth 2.
    if (slash > i) ++depth;
    i = slash + 1;
  }
  return depth;
}

bool IsCloudItemPath(const std::string& path) {
  std::optional<std::string> root = CloudRoot();
  if (!root) return false;
  std::optional<int> depth = DepthBelowRoot(NormalisedAbsolute(path), *root);
  // Depth 1 is a container folder, which is not an item. Normalising first judges "<root>/c/../x"
  // by where it lexically lands, at depth 1.
  return depth && *depth >= 2;
}

void ReadSyncState(const std::string& path, ItemAttributes& attributes) {
  // The defaults describe an item with no cloud attributes: current and not uploaded. uploadError
  // is left as the caller set it.
  attributes.isCloudItem = true;
  attributes.downloadStatus = DownloadStatus::kCurrent;  // no status: current
  attributes.isUploaded = false;
  if (!HasCloudAttributes(path)) return;
  if (std::optional<std::string> status = Attribute(path, kStatusAttribute)) {
    // An unknown status is treated as not current, so nothing stale is read.
    if (*status != "current") attributes.downloadStatus = DownloadStatus::kNotCurrent;
  }
  // Only the exact value "1" marks the item as uploaded.
  attributes.isUploaded = Attribute(path, kUploadedAttribute) == std::optional<std::string>("1");
  if (std::optional<std::string> error = Attribute(path, kUploadErrorAttribute)) {
    std::int64_t code = 0;
    auto [end, ec] = std::from_chars(error->data(), error->data() + error->size(), code);
    // The code is used only when the whole value parses as a decimal integer. "12x", an empty
    // value or an overflowing one leaves uploadError untouched.
    if (ec == std::errc() && end == error->data() + error->size()) {
      attributes.uploadError = UploadError(path, code);
    }
  }
}

std::optional<std::string> ContainerPath(const std::string& containerId) {
  // A container id must be one safe component, so ".." or "a/b" cannot reach outside the root.
  // Nothing is created while signed out.
  if (!IsSafeComponent(containerId) || !IdentityTokenPresent()) return std::nullopt;
  std::optional<std::string> root = CloudRoot();
  if (!root) return std::nullopt;
  const std::string path = *root + "/" + containerId;
  // The folder is created on demand. EEXIST, from an existing folder or a racing caller, is
  // accepted, and the following stat rejects anything that is not a folder.
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return std::nullopt;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return path;
}

namespace {

bool IsTokenFile(const struct stat& info) {
  // An empty file, or one over 64 KiB, counts as no token.
  return S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size <= kMaxIdentityTokenBytes;
}

}  // namespace

bool IdentityTokenPresent() {
  std::optional<std::string> root = CloudRoot();
  struct stat info {};
  return root && stat((*root + "/.identity").c_str(), &info) == 0 && IsTokenFile(info);
}

std::optional<IdentityToken> ReadIdentityToken() {
  std::optional<std::string> root = CloudRoot();
  if (!root) return std::nullopt;
  // The checks use fstat on the opened descriptor, so the file judged is the same file that is
  // read.
  FileDescriptor fd = OpenReadable((*root + "/.identity").c_str());
  struct stat info {};
  if (!fd || fstat(fd.get(), &info) != 0 || !IsTokenFile(info)) return std::nullopt;
  // One byte past the bound tells a file that grew since it was described.
  IdentityToken token;
  token.bytes.resize(static_cast<size_t>(kMaxIdentityTokenBytes) + 1);
  size_t filled = 0;
  while (filled < token.bytes.size()) {
    const ssize_t count = read(fd.get(), token.bytes.data() + filled, token.bytes.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    filled += static_cast<size_t>(count);
  }
  // A file that grew past the bound fills the extra byte and is rejected, and one that shrank to
  // nothing is rejected too.
  if (filled == 0 || filled > static_cast<size_t>(kMaxIdentityTokenBytes)) return std::nullopt;
  token.bytes.resize(filled);
  return token;
}

}  // namespace orvo::platform::linux_impl

namespace orvo::platform {

// Only the variables in kVariables are copied. A variable that is unset is absent, so Get reports
// it as unset.
EnvironmentCopy EnvironmentCopy::Take() {
  EnvironmentCopy copy;
  for (const char* name : linux_impl::kVariables) {
    if (const char* value = std::getenv(name)) copy.values_.emplace_back(name, value);
  }
  return copy;
}

std::optional<std::string> EnvironmentCopy::Get(const std::string& name) const {
  for (const auto& [key, value] : values_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The previous pointer is restored on destruction, so nested scopes unwind in order. Only the
// copy's address is kept, so the copy must outlive the scope.
UsingEnvironment::UsingEnvironment(const EnvironmentCopy& copy)
    : previous_(linux_impl::environmentInUse) {
  linux_impl::environmentInUse = &copy;
}

UsingEnvironment::~UsingEnvironment() { linux_impl::environmentInUse = previous_; }

}  // namespace orvo::platform
