#include "fake_platform.h"

namespace orvo::testing {

// Builds a Cocoa-domain error whose text carries the code, so code 4 reads "Cocoa error 4".
// `underlying` is moved in, so a POSIX error made by PosixErrorValue can sit beneath it.
platform::ErrorPtr CocoaError(std::int64_t code, platform::ErrorPtr underlying) {
  return platform::MakeError(platform::kCocoaErrorDomain, code,
                             "Cocoa error " + std::to_string(code), std::move(underlying));
}

platform::ErrorPtr PosixErrorValue(std::int64_t code) {
  return platform::MakeError(platform::kPosixErrorDomain, code,
                             "POSIX error " + std::to_string(code));
}

// The id does not change the answer: every id gets the same `container`, and only the log line
// tells which id was asked for.
std::optional<std::string> FakePlatform::ContainerPath(const std::string& id) {
  log.push_back("container " + id);
  return container;
}

bool FakePlatform::Exists(const std::string& path) {
  log.push_back("exists " + path);
  // Only paths put in `existing` exist; `attributes` is not consulted.
  return existing.count(path) > 0;
}

// Not logged; a path with no entry gets a default-constructed ItemAttributes.
platform::ItemAttributes FakePlatform::Attributes(const std::string& path) {
  auto found = attributes.find(path);
  return found == attributes.end() ? platform::ItemAttributes{} : found->second;
}

// Like Move and Replace, this never reaches MaybeThrow, so it returns its outcome even with
// `throwInService` set.
platform::Outcome FakePlatform::CreateDirectory(const std::string& path) {
  log.push_back("mkdir " + path);
  return createDirectoryOutcome;
}

platform::Outcome FakePlatform::Copy(const std::string& from, const std::string& to) {
  log.push_back("copy " + from + " " + to);
  // The log line is written before the throw, so a test can still see which call failed.
  MaybeThrow();
  return copyOutcome;
}

platform::Outcome FakePlatform::Move(const std::string& from, const std::string& to) {
  log.push_back("move " + from + " " + to);
  return moveOutcome;
}

platform::Outcome FakePlatform::Replace(const std::string& original, const std::string& replacement) {
  log.push_back("replace " + original + " " + replacement);
  return replaceOutcome;
}

platform::Outcome FakePlatform::Remove(const std::string& path) {
  log.push_back("remove " + path);
  MaybeThrow();
  return removeOutcome;
}

platform::Outcome FakePlatform::StartDownloading(const std::string& path) {
  log.push_back("download " + path);
  MaybeThrow();
  return downloadOutcome;
}

void FakePlatform::Walk(const std::string& dir,
                        const std::function<void(platform::WalkItem&&)>& visit) {
  log.push_back("walk " + dir);
  // The loop variable is a copy of each scripted item, so moving it into `visit` leaves `walk`
  // intact for any later walk.
  for (platform::WalkItem item : walk) visit(std::move(item));
}

platform::ErrorPtr FakePlatform::CoordinateReading(const std::string& path,
                                                   platform::ReadingOptions options,
                                                   const platform::Accessor& accessor) {
  // The options are logged as their integer value, ahead of the path.
  log.push_back("coordinate-read " + std::to_string(options) + " " + path);
  // With `refuseCoordination` the accessor never runs. Otherwise it runs and the same
  // `coordinationError` is still returned, so a test can have the work done and yet report a
  // coordination failure, or report none when the error is null.
  if (refuseCoordination) return coordinationError;
  accessor(path);
  return coordinationError;
}

platform::ErrorPtr FakePlatform::CoordinateWriting(const std::string& path,
                                                   platform::WritingOptions options,
                                                   const platform::Accessor& accessor) {
  log.push_back("coordinate-write " + std::to_string(options) + " " + path);
  if (refuseCoordination) return coordinationError;
  accessor(path);
  return coordinationError;
}

platform::ErrorPtr FakePlatform::CoordinateReadingAndWriting(
    const std::string& readPath, platform::ReadingOptions readOptions, const std::string& writePath,
    platform::WritingOptions writeOptions, const platform::ReadWriteAccessor& accessor) {
  log.push_back("coordinate-read-write " + std::to_string(readOptions) + " " + readPath + " " +
                std::to_string(writeOptions) + " " + writePath);
  if (refuseCoordination) return coordinationError;
  accessor(readPath, writePath);
  return coordinationError;
}

platform::DataResult FakePlatform::ReadData(const std::string& path) {
  log.push_back("read " + path);
  MaybeThrow();
  return readResult;
}

platform::Outcome FakePlatform::WriteDataAtomically(const std::string& path,
                                                    std::span<const std::uint8_t> bytes) {
  // The bytes are logged as text, so a test can check what was written, as with "write /d/f
  // before".
  log.push_back("write " + path + " " + std::string(bytes.begin(), bytes.end()));
  MaybeThrow();
  return writeOutcome;
}

namespace {

// Hands back `owner_.chunks` one entry per Read, starting at the first for each new handle. It
// keeps a reference to its FakePlatform, so it must not outlive it.
class ScriptedHandle final : public platform::FileHandle {
 public:
  explicit ScriptedHandle(FakePlatform& owner) : owner_(owner) {}
  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer, platform::ErrorPtr& error) override {
    error = nullptr;
    // Recorded before anything else, so the read that finds the script exhausted is counted too.
    owner_.chunkRequests.push_back(buffer.size());
    // Past the last chunk every read returns 0 bytes with no error, which a reader takes as end of
    // file.
    if (next_ >= owner_.chunks.size()) return 0;
    const auto& chunk = owner_.chunks[next_++];
    // An error chunk fails this read only; the next Read moves on to the chunk after it.
    if (const auto* failure = std::get_if<platform::ErrorPtr>(&chunk)) {
      error = *failure;
      return std::nullopt;
    }
    const std::string& bytes = std::get<std::string>(chunk);
    // A scripted chunk must fit the buffer the caller offers. A larger one ends in a logic_error
    // rather than a silently cut read.
    if (bytes.size() > buffer.size()) throw std::logic_error("chunk larger than the buffer");
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return bytes.size();
  }
  // Logged as plain "close" with no path, so the log shows only that some handle was closed.
  void Close() override { owner_.log.push_back("close"); }

 private:
  FakePlatform& owner_;
  size_t next_ = 0;
};

}  // namespace

platform::OpenResult FakePlatform::OpenForReading(const std::string& path) {
  log.push_back("open " + path);
  MaybeThrow();
  // With `openError` set, the result carries the error and no handle; otherwise the new handle
  // reads from the first chunk.
  if (openError) return {nullptr, openError};
  return {std::make_unique<ScriptedHandle>(*this), nullptr};
}

}  // namespace orvo::testing
