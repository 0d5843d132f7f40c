// The Linux implementation of the platform interface.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <cerrno>

#include "../platform.h"
#include "cloud_layout.h"
#include "coordination.h"
#include "file_operations.h"
#include "posix_errors.h"
#include "walk.h"

namespace orvo::platform {
namespace linux_impl {
namespace {

Outcome RecordDownloadRequest(const std::string& path) {
  if (lsetxattr(path.c_str(), kDownloadRequestedAttribute, "1", 1, 0) != 0) {
    return Outcome::Failure(ErrorFromErrno(Action::kDownload, errno, path));
  }
  return Outcome::Success();
}

class LinuxPlatform final : public Platform {
 public:
  std::optional<std::string> ContainerPath(const std::string& containerId) override {
    return linux_impl::ContainerPath(containerId);
  }
  bool HasUbiquityIdentityToken() override { return IdentityTokenPresent(); }
  std::optional<IdentityToken> UbiquityIdentityToken() override { return ReadIdentityToken(); }
  std::optional<std::vector<std::uint8_t>> ArchiveToken(const IdentityToken& token) override {
    return token.bytes;  // the token file holds the token's serialised bytes
  }

  bool Exists(const std::string& path) override { return ItemExists(path); }
  ItemAttributes Attributes(const std::string& path) override { return AttributesOf(path); }
  Outcome CreateDirectory(const std::string& path) override {
    return CreateDirectoryWithAncestors(path);
  }
  Outcome Copy(const std::string& from, const std::string& to) override {
    return CopyItem(from, to);
  }
  Outcome Move(const std::string& from, const std::string& to) override {
    return MoveItem(from, to);
  }
  Outcome Replace(const std::string& original, const std::string& replacement) override {
    return ReplaceItem(original, replacement);
  }
  Outcome Remove(const std::string& path) override { return RemoveItem(path); }

  Outcome StartDownloading(const std::string& path) override {
    const bool exists = ItemExists(path);
    if (!IsCloudItemPath(path)) {
      // A local item outside the cloud is already on this machine: nothing to fetch.
      if (exists) return Outcome::Success();
      return Outcome::Failure(ErrorFromErrno(Action::kDownload, ENOENT, path));
    }
    if (exists) return RecordDownloadRequest(path);
    const std::string absolute = Absolute(path);
    const size_t slash = absolute.rfind('/');
    const std::string placeholder =
        absolute.substr(0, slash + 1) + "." + absolute.substr(slash + 1) + ".icloud";
    if (ItemExists(placeholder)) return RecordDownloadRequest(placeholder);
    return Outcome::Failure(ErrorFromErrno(Action::kDownload, ENOENT, path));
  }

  void Walk(const std::string& dir, const std::function<void(WalkItem&&)>& visit) override {
    WalkTree(dir, visit);
  }

  ErrorPtr CoordinateReading(const std::string& path, ReadingOptions,
                             const Accessor& accessor) override {
    return WithLocks({{path, false}}, [&] { accessor(path); });
  }
  ErrorPtr CoordinateWriting(const std::string& path, WritingOptions,
                             const Accessor& accessor) override {
    return WithLocks({{path, true}}, [&] { accessor(path); });
  }
  ErrorPtr CoordinateReadingAndWriting(const std::string& readPath, ReadingOptions,
                                       const std::string& writePath, WritingOptions,
                                       const ReadWriteAccessor& accessor) override {
    return WithLocks({{readPath, false}, {writePath, true}},
                     [&] { accessor(readPath, writePath); });
  }

  DataResult ReadData(const std::string& path) override { return ReadWholeFile(path); }
  Outcome WriteDataAtomically(const std::string& path,
                              std::span<const std::uint8_t> bytes) override {
    return WriteFileAtomically(path, bytes);
  }
  OpenResult OpenForReading(const std::string& path) override { return OpenFileForReading(path); }
};

}  // namespace
}  // namespace linux_impl

namespace {
std::atomic<Platform*> overridden{nullptr};
}  // namespace

Platform& Current() {
  static linux_impl::LinuxPlatform system;
  Platform* replacement = overridden.load(std::memory_order_acquire);
  return replacement != nullptr ? *replacement : system;
}

void OverrideForTesting(Platform* platform) {
  overridden.store(platform, std::memory_order_release);
}

}  // namespace orvo::platform
