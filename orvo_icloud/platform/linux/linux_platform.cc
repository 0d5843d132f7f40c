// The Linux implementation of the platform interface.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "../../path_names.h"
#include "../platform.h"
#include "cloud_layout.h"
#include "coordination.h"
#include "file_operations.h"
#include "lock_file.h"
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

// Real content now stands at `path` (or nothing does, after a removal): the cloud-only
// placeholder of that path goes in the same coordinated step, so no path is ever both a
// file and a placeholder. Only a regular file counts as one, and only below a container.
// 0 when one was deleted, ENOENT when there was none, else why it could not be deleted.
int RemovePlaceholder(const std::string& placeholder) {
  struct stat info {};
  if (lstat(placeholder.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ENOENT;
  return unlink(placeholder.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

int RemovePlaceholderOf(const std::string& path) {
  if (!IsCloudItemPath(path)) return ENOENT;
  return RemovePlaceholder(PlaceholderPath(path));
}

// What a killed writer left and the placeholder of the path: both go whenever the path's
// item is replaced or removed, under the same exclusive lock.
void TidyAround(const std::string& path) {
  RemoveWriteLeftover(path);
  RemovePlaceholderOf(path);
}

// The logic makes an item's folder before it takes the item's lock; a removal of that
// folder (or of one above it) may come in between. The lock on the item includes shared
// locks on its folders, so once it is held such a removal is over and the folder can be
// made again, as the caller asked for it.
ErrorPtr RemakeFolderOf(const std::string& path) {
  return CreateDirectoryWithAncestors(DeletingLastPathComponent(Absolute(path))).error;
}

// The copy this thread last made (under its staging name, in a copy's coordinated step): it
// is moved into place, or deleted, only while its name still holds it. Another program's
// item found there instead is neither put in the destination's place nor deleted.
struct StagedCopy {
  std::string path;
  FileDescriptor item;
};
thread_local StagedCopy lastCopy;

// Whether `path` may be taken as this thread's copy: anything but its name, or its name
// still holding it. The copy is forgotten once it is used, and when another item found
// under its name has been refused by the removal that ends the copy's step.
bool StillTheCopy(const std::string& path, bool ending) {
  if (lastCopy.path != path) return true;
  const bool ours = StillOurs(lastCopy.item.get(), path);
  if (ours || ending) lastCopy = StagedCopy();
  return ours;
}

// A write staged under the item's exclusive lock; the lock goes once the new content is
// in place, or with the staged file, which takes its temporary file with it.
class LinuxStagedWrite final : public StagedWrite {
 public:
  LinuxStagedWrite(std::unique_ptr<LockDescription> locks, std::unique_ptr<StagedFile> file,
                   std::string placeholder)
      : locks_(std::move(locks)), file_(std::move(file)), placeholder_(std::move(placeholder)) {}

  Outcome FlushData() override { return FlushStagedData(*file_); }
  Outcome Publish() override {
    Outcome outcome = PublishStagedFile(*file_);
    if (outcome.ok) {
      if (!placeholder_.empty()) RemovePlaceholder(placeholder_);
    } else {
      file_.reset();
    }
    locks_.reset();
    return outcome;
  }
  std::string FolderKey() const override {
    if (!file_) return {};
    return std::to_string(file_->folderDevice) + ":" + std::to_string(file_->folderInode);
  }
  Outcome FlushFolder() override {
    return file_ ? FlushStagedFolder(*file_) : Outcome::Success();
  }

 private:
  std::unique_ptr<LockDescription> locks_;  // declared first: let go of last
  std::unique_ptr<StagedFile> file_;
  std::string placeholder_;  // the placeholder the content replaces, empty for none
};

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
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return Outcome::Success();
    // Made as an item written, so with every folder above it written inside: a removal of
    // one of those folders is never met halfway by a folder appearing in what it empties,
    // and a write inside a folder being removed makes its folders again after the removal.
    Outcome made = Outcome::Success();
    if (ErrorPtr error = WithLocks({{path, true}}, [&] { made = CreateDirectoryWithAncestors(path); })) {
      return Outcome::Failure(error);
    }
    return made;
  }
  Outcome Copy(const std::string& from, const std::string& to) override {
    lastCopy = StagedCopy();
    if (ErrorPtr error = RemakeFolderOf(to)) return Outcome::Failure(error);
    FileDescriptor made;
    Outcome outcome = CopyItem(from, to, made);
    if (outcome.ok) lastCopy = {to, std::move(made)};
    return outcome;
  }
  Outcome Move(const std::string& from, const std::string& to) override {
    if (!StillTheCopy(from, false)) return Outcome::Failure(ErrorFromErrno(Action::kWrite, EEXIST, to));
    Outcome outcome = MoveItem(from, to);
    if (outcome.ok) TidyAround(to);
    return outcome;
  }
  Outcome Replace(const std::string& original, const std::string& replacement) override {
    if (!StillTheCopy(replacement, false)) {
      return Outcome::Failure(ErrorFromErrno(Action::kWrite, EEXIST, original));
    }
    Outcome outcome = ReplaceItem(original, replacement);
    if (outcome.ok) TidyAround(original);
    return outcome;
  }
  Outcome Remove(const std::string& path) override {
    if (!StillTheCopy(path, true)) return Outcome::Failure(ErrorFromErrno(Action::kRemove, EEXIST, path));
    if (!ItemExists(path)) {
      // Only a placeholder (or nothing) at the path: removing the path removes it.
      const int e = RemovePlaceholderOf(path);
      if (e == 0) {
        RemoveWriteLeftover(path);
        return Outcome::Success();
      }
      if (e != ENOENT) return Outcome::Failure(ErrorFromErrno(Action::kRemove, e, path));
    }
    Outcome outcome = RemoveItem(path);
    if (outcome.ok) TidyAround(path);
    return outcome;
  }

  Outcome StartDownloading(const std::string& path) override {
    const bool exists = ItemExists(path);
    if (!IsCloudItemPath(path)) {
      // A local item outside the cloud is already on this machine: nothing to fetch.
      if (exists) return Outcome::Success();
      return Outcome::Failure(ErrorFromErrno(Action::kDownload, ENOENT, path));
    }
    if (exists) return RecordDownloadRequest(path);
    const std::string placeholder = PlaceholderPath(Absolute(path));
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
    if (ErrorPtr error = RemakeFolderOf(path)) return Outcome::Failure(error);
    Outcome outcome = WriteFileAtomically(path, bytes);
    if (outcome.ok) RemovePlaceholderOf(path);
    return outcome;
  }
  bool StagesWrites() const override { return true; }
  StageResult StageDataWrite(const std::string& path,
                             std::span<const std::uint8_t> bytes) override {
    StageResult result;
    std::unique_ptr<LockDescription> locks;
    if (ErrorPtr error = TakeLocks({{path, true}}, locks)) {
      result.error = error;
      return result;
    }
    if (ErrorPtr error = RemakeFolderOf(path)) {
      result.error = error;
      return result;
    }
    auto file = std::make_unique<StagedFile>();
    Outcome outcome = StageFile(path, bytes, *file);
    if (!outcome.ok) {
      result.error = outcome.error;
      return result;
    }
    // Found now, on the caller's thread: the cloud's place comes from the environment.
    std::string placeholder = IsCloudItemPath(path) ? PlaceholderPath(path) : std::string();
    result.ok = true;
    result.staged = std::make_unique<LinuxStagedWrite>(std::move(locks), std::move(file),
                                                       std::move(placeholder));
    return result;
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
