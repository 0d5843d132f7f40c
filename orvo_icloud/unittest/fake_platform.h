// A scripted platform for the unit tests: each service answers what the test set up and
// every call is logged, so failures the real layer cannot produce on demand can be.
#pragma once

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/platform.h"

namespace orvo::testing {

class FakePlatform : public platform::Platform {
 public:
  // Registers itself through platform::OverrideForTesting on construction and clears it on
  // destruction. Because of this, a test holding the fake as a member (as FrameTest does) sees the
  // exported functions' platform calls in `log`.
  FakePlatform() { platform::OverrideForTesting(this); }
  ~FakePlatform() override { platform::OverrideForTesting(nullptr); }

  // What the services answer.
  std::set<std::string> existing;
  // A path missing here gets default attributes from Attributes.
  std::map<std::string, platform::ItemAttributes> attributes;
  // Answer of ContainerPath for every id; left unset, it answers nullopt.
  std::optional<std::string> container;
  // Both token calls read this field: HasUbiquityIdentityToken is true exactly when it is set.
  std::optional<platform::IdentityToken> token;
  // Returned by ArchiveToken, whatever token it is given.
  std::optional<std::vector<std::uint8_t>> archive;
  // When true, each Coordinate* call returns `coordinationError` without running its accessor.
  bool refuseCoordination = false;
  // Returned by each Coordinate* call whether or not the accessor ran; null by default.
  platform::ErrorPtr coordinationError;
  platform::DataResult readResult;
  // Every Outcome starts as success, so a test only sets the one it means to fail.
  platform::Outcome createDirectoryOutcome = platform::Outcome::Success();
  platform::Outcome writeOutcome = platform::Outcome::Success();
  platform::Outcome copyOutcome = platform::Outcome::Success();
  platform::Outcome moveOutcome = platform::Outcome::Success();
  platform::Outcome replaceOutcome = platform::Outcome::Success();
  platform::Outcome removeOutcome = platform::Outcome::Success();
  platform::Outcome downloadOutcome = platform::Outcome::Success();
  // When set, OpenForReading returns this error and no handle.
  platform::ErrorPtr openError;
  // Chunks the file handle gives in turn: bytes, or a failed read with this error.
  std::vector<std::variant<std::string, platform::ErrorPtr>> chunks;
  std::vector<std::size_t> chunkRequests;  // the buffer size of every read, in turn
  // Visited in order by every Walk, whatever folder is asked for.
  std::vector<platform::WalkItem> walk;
  // Makes the services that call MaybeThrow raise a std::runtime_error. FrameTest uses this to
  // check that a thrown service ends as "Unexpected native error".
  bool throwInService = false;

  // One line per logged call, in call order, with the verb first ("exists /f", "mkdir /d",
  // "close"). Attributes and the three token calls write nothing here.
  std::vector<std::string> log;

  std::optional<std::string> ContainerPath(const std::string& id) override;
  bool HasUbiquityIdentityToken() override { return token.has_value(); }
  std::optional<platform::IdentityToken> UbiquityIdentityToken() override { return token; }
  std::optional<std::vector<std::uint8_t>> ArchiveToken(const platform::IdentityToken&) override {
    return archive;
  }
  bool Exists(const std::string& path) override;
  platform::ItemAttributes Attributes(const std::string& path) override;
  platform::Outcome CreateDirectory(const std::string& path) override;
  platform::Outcome Copy(const std::string& from, const std::string& to) override;
  platform::Outcome Move(const std::string& from, const std::string& to) override;
  platform::Outcome Replace(const std::string& original, const std::string& replacement) override;
  platform::Outcome Remove(const std::string& path) override;
  platform::Outcome StartDownloading(const std::string& path) override;
  void Walk(const std::string& dir, const std::function<void(platform::WalkItem&&)>& visit) override;
  platform::ErrorPtr CoordinateReading(const std::string& path, platform::ReadingOptions options,
                                       const platform::Accessor& accessor) override;
  platform::ErrorPtr CoordinateWriting(const std::string& path, platform::WritingOptions options,
                                       const platform::Accessor& accessor) override;
  platform::ErrorPtr CoordinateReadingAndWriting(const std::string& readPath,
                                                 platform::ReadingOptions readOptions,
                                                 const std::string& writePath,
                                                 platform::WritingOptions writeOptions,
                                                 const platform::ReadWriteAccessor& accessor) override;
  platform::DataResult ReadData(const std::string& path) override;
  platform::Outcome WriteDataAtomically(const std::string& path,
                                        std::span<const std::uint8_t> bytes) override;
  platform::OpenResult OpenForReading(const std::string& path) override;

 private:
  void MaybeThrow() {
    if (throwInService) throw std::runtime_error("platform failure");
  }
};

// Builds errors in the Cocoa and POSIX domains with the code in their text. `underlying` may be
// left null.
platform::ErrorPtr CocoaError(std::int64_t code, platform::ErrorPtr underlying = nullptr);
platform::ErrorPtr PosixErrorValue(std::int64_t code);

}  // namespace orvo::testing
