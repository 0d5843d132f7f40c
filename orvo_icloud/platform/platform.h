// The operating-system services the addon's logic uses: files, the cloud container and
// account, the walk with attributes, coordination, whole-file data, file handles, errors
// and SHA-256. The logic reaches the OS only through this interface; the Linux
// implementation lives in linux/, the unit tests put a scripted fake in its place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orvo::platform {

// Error domains whose names and numeric codes the error classification relies on.
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* kPosixErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* kUrlErrorDomain = "NSURLErrorDomain";

struct Error;
using ErrorPtr = std::shared_ptr<const Error>;

// An error as a value: domain, numeric code, the error it wraps (if any) and an English
// description that names the item and the reason.
struct Error {
  std::string domain;
  std::int64_t code = 0;
  ErrorPtr underlying;
  std::string description;
};

inline ErrorPtr MakeError(std::string domain, std::int64_t code, std::string description,
                          ErrorPtr underlying = nullptr) {
  return std::make_shared<const Error>(
      Error{std::move(domain), code, std::move(underlying), std::move(description)});
}

// Result of an item operation: ok, or failed with an error (which may be absent).
struct Outcome {
  bool ok = false;
  ErrorPtr error;
  static Outcome Success() { return {true, nullptr}; }
  static Outcome Failure(ErrorPtr e) { return {false, std::move(e)}; }
};

enum class DownloadStatus { kCurrent, kNotCurrent };

// The six attributes of one item; each may be absent.
struct ItemAttributes {
  std::optional<bool> isDirectory;
  std::optional<double> size;
  std::optional<bool> isCloudItem;
  std::optional<DownloadStatus> downloadStatus;
  std::optional<bool> isUploaded;
  ErrorPtr uploadError;
};

struct WalkItem {
  std::string path;  // absolute
  ItemAttributes attributes;
};

// Opaque identity of the signed-in cloud account.
struct IdentityToken {
  std::vector<std::uint8_t> bytes;
};

// A byte vector whose growth leaves the new bytes uninitialised, so a whole-file read
// writes each byte once instead of zero-filling first.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(place)) U;
    } else {
      ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
  }
};
using Bytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// The most a whole-file read gives: what a runtime's Buffer can hold (Node's
// buffer.constants.MAX_LENGTH on 64-bit systems up to Node 21, the smallest of those
// the addon runs on). A larger file is refused before it is read.
inline constexpr std::uint64_t kWholeFileReadAtMost = std::uint64_t{1} << 32;

struct DataResult {
  std::optional<Bytes> data;
  ErrorPtr error;
};

class FileHandle {
 public:
  virtual ~FileHandle() = default;
  // Reads at most buffer.size() bytes. Returns the count (0 at the end of the file), or
  // nothing with `error` set.
  virtual std::optional<std::size_t> Read(std::span<std::uint8_t> buffer, ErrorPtr& error) = 0;
  virtual void Close() = 0;
};

struct OpenResult {
  std::unique_ptr<FileHandle> handle;
  ErrorPtr error;
};

// Coordination options, with the values the logic passes.
enum ReadingOptions : unsigned { kReadingNone = 0, kReadingWithoutChanges = 1 };
enum WritingOptions : unsigned { kWritingForDeleting = 1, kWritingForReplacing = 8 };

using Accessor = std::function<void(const std::string& path)>;
using ReadWriteAccessor =
    std::function<void(const std::string& readPath, const std::string& writePath)>;

// A durable whole-file write taken apart, so that writes into one folder can share that
// folder's flush. While it lasts it holds the item's exclusive coordination; going
// unpublished, it leaves the item as it was.
class StagedWrite {
 public:
  virtual ~StagedWrite() = default;
  // Makes the new content itself last (it is not in place yet).
  virtual Outcome FlushData() = 0;
  // Puts the new content in place and lets go of the coordination.
  virtual Outcome Publish() = 0;
  // Names the folder whose flush makes the publication last: one flush of it covers every
  // write with the same key published before the flush began. Empty: nothing to flush.
  virtual std::string FolderKey() const = 0;
  virtual Outcome FlushFolder() = 0;
};

struct StageResult {
  bool ok = false;
  ErrorPtr error;  // when not ok: the coordination's or the write's error, if any
  // When ok and empty, the write is complete and already lasts.
  std::unique_ptr<StagedWrite> staged;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Cloud container and account.
  virtual std::optional<std::string> ContainerPath(const std::string& containerId) = 0;
  // Whether an account is signed in, answered without reading the token.
  virtual bool HasUbiquityIdentityToken() = 0;
  virtual std::optional<IdentityToken> UbiquityIdentityToken() = 0;
  virtual std::optional<std::vector<std::uint8_t>> ArchiveToken(const IdentityToken& token) = 0;

  // Items.
  virtual bool Exists(const std::string& path) = 0;
  virtual ItemAttributes Attributes(const std::string& path) = 0;
  virtual Outcome CreateDirectory(const std::string& path) = 0;  // with ancestors
  // Move, Replace and Remove are called inside an exclusive coordinated write of the
  // item whose place they fill or empty (`to`, `original`, `path`), so with it they clear
  // what belongs to that path: its cloud-only placeholder and a killed writer's temporary
  // file. Remove of a path with only a placeholder removes the placeholder. Replace and
  // Remove refuse, changing nothing, when the old item could not be deleted whole.
  virtual Outcome Copy(const std::string& from, const std::string& to) = 0;
  virtual Outcome Move(const std::string& from, const std::string& to) = 0;
  virtual Outcome Replace(const std::string& original, const std::string& replacement) = 0;
  virtual Outcome Remove(const std::string& path) = 0;
  virtual Outcome StartDownloading(const std::string& path) = 0;

  // Every item below `dir`, hidden folders entered, errors skipped. Folders may be left
  // out of the report (the listing has no use for them); what is inside them is not.
  virtual void Walk(const std::string& dir, const std::function<void(WalkItem&&)>& visit) = 0;

  // Coordination: runs the accessor once on the calling thread with the path to use and
  // returns no error, or does not run it and returns the coordination error.
  virtual ErrorPtr CoordinateReading(const std::string& path, ReadingOptions options,
                                     const Accessor& accessor) = 0;
  virtual ErrorPtr CoordinateWriting(const std::string& path, WritingOptions options,
                                     const Accessor& accessor) = 0;
  virtual ErrorPtr CoordinateReadingAndWriting(const std::string& readPath,
                                               ReadingOptions readOptions,
                                               const std::string& writePath,
                                               WritingOptions writeOptions,
                                               const ReadWriteAccessor& accessor) = 0;

  // Whole-file data. WriteDataAtomically is called only inside an exclusive coordinated
  // write of `path` (the accessor of CoordinateWriting), so it may clear what earlier,
  // killed writers of that item left beside it, and the item's placeholder.
  virtual DataResult ReadData(const std::string& path) = 0;
  virtual Outcome WriteDataAtomically(const std::string& path,
                                      std::span<const std::uint8_t> bytes) = 0;
  // Whether StageDataWrite leaves writes staged, to be finished by the caller.
  virtual bool StagesWrites() const { return false; }
  // Takes the exclusive coordination of `path` and writes the new content beside it, to be
  // finished through the staged write. Unless a platform can take the write apart, it is
  // the whole write at once (WriteDataAtomically in CoordinateWriting), nothing staged.
  virtual StageResult StageDataWrite(const std::string& path, std::span<const std::uint8_t> bytes) {
    StageResult result;
    ErrorPtr coordinationError =
        CoordinateWriting(path, kWritingForReplacing, [&](const std::string& writePath) {
          Outcome outcome = WriteDataAtomically(writePath, bytes);
          result.ok = outcome.ok;
          result.error = outcome.error;
        });
    if (!result.ok && coordinationError) result.error = coordinationError;
    return result;
  }

  // File handle.
  virtual OpenResult OpenForReading(const std::string& path) = 0;
};

// Copies of the environment variables the platform reads, taken on the JavaScript thread
// when a call is made. JavaScript may change the live environment at any moment (a
// setenv can free what a getenv on another thread is reading), so work on other threads
// reads these copies and never the environment itself.
class EnvironmentCopy {
 public:
  static EnvironmentCopy Take();  // on the JavaScript thread only
  // The copied value of `name`, nothing when it was unset or is not one the platform reads.
  std::optional<std::string> Get(const std::string& name) const;

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

// While it lasts, the platform's environment reads on this thread answer from `copy`;
// without one they read the live environment (the JavaScript thread's synchronous calls).
class UsingEnvironment {
 public:
  explicit UsingEnvironment(const EnvironmentCopy& copy);
  ~UsingEnvironment();
  UsingEnvironment(const UsingEnvironment&) = delete;
  UsingEnvironment& operator=(const UsingEnvironment&) = delete;

 private:
  const EnvironmentCopy* previous_;
};

// While one lasts, coordination on this thread never waits for a lock another access
// holds: it gives up at once, holding nothing, and says so through WouldWait(). The
// runtime's pool threads work in one, so that a lock held elsewhere (another process, for
// as long as it likes) never holds up the host's unrelated work; the work is then done
// again on a thread that may wait.
class WaitlessScope {
 public:
  WaitlessScope() : previous_(state()) { state() = {true, false}; }
  ~WaitlessScope() { state() = previous_; }
  WaitlessScope(const WaitlessScope&) = delete;
  WaitlessScope& operator=(const WaitlessScope&) = delete;
  // Whether a lock was busy, so the work gave up.
  bool WouldWait() const { return state().wouldWait; }
  // For coordination: whether it may wait here, and noting that it gave up instead.
  static bool Active() { return state().active; }
  static void NoteWouldWait() { state().wouldWait = true; }

 private:
  struct State {
    bool active = false;
    bool wouldWait = false;
  };
  static State& state() {
    thread_local State current;
    return current;
  }
  State previous_;
};

// Drains the temporary objects of a stretch of work. Nothing on this platform needs it,
// so it is empty; the logic still marks where a scope begins and ends.
class ReleaseScope {
 public:
  ReleaseScope() {}
  ~ReleaseScope() {}
  ReleaseScope(const ReleaseScope&) = delete;
  ReleaseScope& operator=(const ReleaseScope&) = delete;
};

// SHA-256 (FIPS 180-4), one-shot and incremental.
using Sha256Digest = std::array<std::uint8_t, 32>;
Sha256Digest Sha256(std::span<const std::uint8_t> bytes);

class Sha256Context {
 public:
  Sha256Context();
  ~Sha256Context();
  Sha256Context(const Sha256Context&) = delete;
  Sha256Context& operator=(const Sha256Context&) = delete;
  void Update(std::span<const std::uint8_t> bytes);
  Sha256Digest Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The platform the logic uses: the system's, unless a test put another in its place.
Platform& Current();
// For tests only: nullptr goes back to the system's platform.
void OverrideForTesting(Platform* platform);

}  // namespace orvo::platform
