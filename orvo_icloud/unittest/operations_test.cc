// Each operation over the scripted platform: the outcomes the real layer cannot produce
// on demand (refused coordination, failures without an error, thrown exceptions) and the
// decisions the operations make from what the platform answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "exports.h"
#include "fake_napi.h"
#include "fake_platform.h"
#include "hex.h"

namespace orvo {
namespace {

using fake_js::Kind;
using fake_js::PromiseState;
using fake_js::Value;
using platform::Outcome;
using testing::CocoaError;
using testing::PosixErrorValue;

// Fixture pairing a fake JavaScript runtime with the scripted platform: each test sets fields on
// `fake`, calls an exported callback through `env`, then checks the settled promise and the steps
// `fake.log` recorded, in order.
class OperationsTest : public ::testing::Test {
 protected:
  // The runtime the callbacks run in: it settles their promises once its queued work runs, and
  // counts external buffers, finalizers and any exception left thrown.
  fake_js::Env env;
  // Scripted answers for every platform call (existing paths, attributes, outcomes, chunks) and
  // the log of each call made.
  testing::FakePlatform fake;

  // Calls the callback, which hands back a promise, then drains the runtime's queued work so the
  // promise is settled before it is returned.
  Value* RunValues(napi_callback callback, std::vector<Value*> args) {
    Value* promise = env.Call(callback, std::move(args));
    EXPECT_NE(promise, nullptr);
    // Without this step the operations' work stays queued and every promise would still be pending
    // at the check below.
    env.RunQueuedWork();
    EXPECT_NE(promise->state, PromiseState::kPending);
    return promise;
  }
  // Wraps each string as a JavaScript string argument, in order.
  Value* Run(napi_callback callback, std::vector<std::string> strings) {
    std::vector<Value*> args;
    for (const std::string& s : strings) args.push_back(env.String(s));
    return RunValues(callback, std::move(args));
  }
  // The bytes travel as a Uint8Array, the form WriteFile takes its content in.
  Value* Write(const std::string& path, const std::string& bytes) {
    return RunValues(WriteFile, {env.String(path), env.TypedArray(napi_uint8_array, bytes)});
  }
  // A starts-with test on each log line: "coordinate" matches "coordinate-read …" and
  // "coordinate-write …", while "read " does not match "coordinate-read 1 /d/f".
  bool Logged(const std::string& prefix) const {
    return std::any_of(fake.log.begin(), fake.log.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  }
  // The ASSERT returns from this helper only, so the test goes on; a rejection must be an error
  // value whose `code` property and message both match.
  static void ExpectRejected(Value* promise, const std::string& code, const std::string& message) {
    ASSERT_EQ(promise->state, PromiseState::kRejected) << message;
    EXPECT_EQ(promise->settled->kind, Kind::kError);
    EXPECT_EQ(promise->settled->Property("code")->text, code);
    EXPECT_EQ(promise->settled->text, message);
  }
  // Fulfilment is checked by the kind of the settled value only; callers compare the content
  // themselves.
  static void ExpectFulfilled(Value* promise, Kind kind) {
    ASSERT_EQ(promise->state, PromiseState::kFulfilled);
    EXPECT_EQ(promise->settled->kind, kind);
  }
};

// With coordination refused, each operation must reject with the coordination error and log none
// of its own accessor steps; the trailing spaces keep "read " from matching other steps.
TEST_F(OperationsTest, RefusedCoordinationRunsNoAccessorAndRejectsWithItsError) {
  fake.existing = {"/src", "/d/f"};
  fake.refuseCoordination = true;
  // Here the rejection code follows the wrapped POSIX value (EDQUOT gives quota_exceeded) while
  // the message is the outer error's text.
  fake.coordinationError = CocoaError(256, PosixErrorValue(EDQUOT));
  struct Case {
    const char* name;
    std::function<Value*()> call;
    const char* accessorStep;
  } cases[] = {
      {"readFile", [&] { return Run(ReadFile, {"/d/f"}); }, "read "},
      {"writeFile", [&] { return Write("/d/f", "x"); }, "write "},
      {"copyFile", [&] { return Run(CopyFile, {"/src", "/d/f"}); }, "copy "},
      {"remove", [&] { return Run(Remove, {"/d/f"}); }, "remove "},
      {"sha256", [&] { return Run(Sha256, {"/d/f"}); }, "open "},
  };
  for (const Case& c : cases) {
    // Cleared per case so `Logged` sees only the steps of the operation under test.
    fake.log.clear();
    Value* promise = c.call();
    SCOPED_TRACE(c.name);
    ExpectRejected(promise, "quota_exceeded", "Cocoa error 256");
    EXPECT_FALSE(Logged(c.accessorStep));
  }
}

// When a step fails and gives no error object, each operation rejects with code io and a fixed
// message of its own.
TEST_F(OperationsTest, FailuresWithoutAnyErrorUseTheFallbackMessages) {
  fake.existing = {"/src", "/d/f"};
  fake.refuseCoordination = true;  // refused, and no error to tell why
  ExpectRejected(Run(ReadFile, {"/d/f"}), "io", "Could not read the file");
  ExpectRejected(Write("/d/f", "x"), "io", "Could not write the file");
  ExpectRejected(Run(CopyFile, {"/src", "/d/f"}), "io", "Could not copy the file");
  ExpectRejected(Run(Remove, {"/d/f"}), "io", "Could not remove the item");

  fake.refuseCoordination = false;
  // No bytes and no error: a read that failed silently.
  fake.readResult = {};  // no data and no error
  ExpectRejected(Run(ReadFile, {"/d/f"}), "io", "Could not read the file");
  fake.writeOutcome = Outcome::Failure(nullptr);
  ExpectRejected(Write("/d/f", "x"), "io", "Could not write the file");
  fake.copyOutcome = Outcome::Failure(nullptr);
  ExpectRejected(Run(CopyFile, {"/src", "/d/f"}), "io", "Could not copy the file");
  fake.removeOutcome = Outcome::Failure(nullptr);
  ExpectRejected(Run(Remove, {"/d/f"}), "io", "Could not remove the item");
  fake.downloadOutcome = Outcome::Failure(nullptr);
  ExpectRejected(Run(StartDownloading, {"/d/f"}), "io", "Could not start the download");
  // The write and copy outcomes set above still fail, yet both operations report the directory:
  // creating the parent comes before either of them.
  fake.createDirectoryOutcome = Outcome::Failure(nullptr);
  ExpectRejected(Write("/d/f", "x"), "io", "Could not create the directory");
  ExpectRejected(Run(CopyFile, {"/src", "/d/f"}), "io", "Could not create the directory");
}

// A C++ exception thrown inside the platform becomes the same io rejection for all six operations.
TEST_F(OperationsTest, AnExceptionOutOfThePlatformRejectsEveryOperationTheSameWay) {
  fake.existing = {"/src", "/d/f"};
  fake.throwInService = true;
  // The list is built before the loop, so all six calls run and settle first, in list order, and
  // are checked afterwards.
  for (Value* promise : {Run(ReadFile, {"/d/f"}), Write("/d/f", "x"), Run(CopyFile, {"/src", "/d/f"}),
                         Run(Remove, {"/d/f"}), Run(StartDownloading, {"/d/f"}),
                         Run(Sha256, {"/d/f"})}) {
    ExpectRejected(promise, "io", "Unexpected native error");
  }
}

// The null results of ReadFile: a missing path, a cloud item not yet downloaded, and a read error
// wrapping ENOENT; any other error rejects.
TEST_F(OperationsTest, ReadFileNullOutcomesAndBytes) {
  ExpectFulfilled(Run(ReadFile, {"/missing"}), Kind::kNull);

  fake.existing = {"/c/f"};
  platform::ItemAttributes notCurrent;
  notCurrent.isCloudItem = true;
  notCurrent.downloadStatus = platform::DownloadStatus::kNotCurrent;
  fake.attributes["/c/f"] = notCurrent;
  fake.log.clear();
  ExpectFulfilled(Run(ReadFile, {"/c/f"}), Kind::kNull);
  // The attributes decide before any coordination, so a not-downloaded item costs no read.
  EXPECT_FALSE(Logged("coordinate")) << "no read is attempted";

  // With no attributes the item counts as present and downloaded, so the read goes ahead.
  fake.attributes.clear();
  fake.readResult.error = CocoaError(260, PosixErrorValue(ENOENT));
  ExpectFulfilled(Run(ReadFile, {"/c/f"}), Kind::kNull) ;

  fake.readResult.error = CocoaError(257, PosixErrorValue(EACCES));
  ExpectRejected(Run(ReadFile, {"/c/f"}), "io", "Cocoa error 257");

  // An embedded zero byte; comparing with a length-4 string checks that nothing is cut at it.
  fake.readResult = {platform::Bytes{'h', 'i', 0, 'x'}, nullptr};
  Value* promise = Run(ReadFile, {"/c/f"});
  ExpectFulfilled(promise, Kind::kBuffer);
  EXPECT_EQ(promise->settled->text, std::string("hi\0x", 4));
  EXPECT_TRUE(Logged("coordinate-read 1 /c/f")) << "read without changes";
}

// Each case sets whether the runtime takes external buffers and what the read returns, then checks
// whether the Buffer points at handed-over storage or holds a copy.
TEST_F(OperationsTest, ReadFileHandsOverTheBytesOrCopiesThemWhereExternalBuffersAreRefused) {
  struct Case {
    bool externalAllowed;
    std::string content;
    bool external;
  } cases[] = {
      {true, std::string("hi\0x", 4), true},
      {false, std::string("hi\0x", 4), false},
      {true, "", false},  // no storage to hand over: copied
      {false, "", false},
  };
  fake.existing = {"/f"};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.externalAllowed << " " << c.content.size());
    env.externalBuffersAllowed = c.externalAllowed;
    fake.readResult = {platform::Bytes(c.content.begin(), c.content.end()), nullptr};
    // Counted before the call so collecting the one external Buffer must add exactly one finalizer
    // run.
    const int finalizersBefore = env.finalizersRun;
    Value* promise = Run(ReadFile, {"/f"});
    ExpectFulfilled(promise, Kind::kBuffer);
    EXPECT_EQ(promise->settled->text, c.content);
    EXPECT_EQ(promise->settled->external != nullptr, c.external);
    if (c.external) {
      // The call's own state is gone: the Buffer's storage is the one thing keeping the
      // bytes, until it is collected.
      const auto* data = static_cast<const char*>(promise->settled->external);
      EXPECT_EQ(std::string(data, c.content.size()), c.content);
      // Collecting runs the Buffer's finalizer, which frees the handed-over bytes.
      env.CollectExternals();
      EXPECT_EQ(env.finalizersRun, finalizersBefore + 1);
    }
  }
}

// With a length cap of 4 and an 8-byte read, creating the Buffer fails; the operation must turn
// that into a rejection on both the external and the copying path.
TEST_F(OperationsTest, ContentTooLargeForABufferRejectsInsteadOfThrowing) {
  fake.existing = {"/big"};
  fake.readResult = {platform::Bytes(8, 'x'), nullptr};
  env.maxBufferLength = 4;
  for (bool externalAllowed : {true, false}) {
    // A refused external buffer has already released its share of the bytes: the copy
    // that follows must still find them.
    env.externalBuffersAllowed = externalAllowed;
    ExpectRejected(Run(ReadFile, {"/big"}), "io", "Cannot create a Buffer larger than 4 bytes");
    // A null `thrown` means the runtime's pending exception was cleared rather than left for the
    // caller.
    EXPECT_EQ(env.thrown, nullptr) << "the runtime's exception is taken, not left to escape";
  }
}

// Only a known cloud item whose status is known and not current reads as null; an unknown flag or
// status still reads, as the nullopt cases show.
TEST_F(OperationsTest, IsNotDownloadedOnlyForCloudItemsWithAStatusOtherThanCurrent) {
  struct Case {
    std::optional<bool> cloud;
    std::optional<platform::DownloadStatus> status;
    Kind outcome;
  } cases[] = {
      {false, platform::DownloadStatus::kNotCurrent, Kind::kBuffer},
      {std::nullopt, platform::DownloadStatus::kNotCurrent, Kind::kBuffer},
      {true, std::nullopt, Kind::kBuffer},
      {true, platform::DownloadStatus::kCurrent, Kind::kBuffer},
      {true, platform::DownloadStatus::kNotCurrent, Kind::kNull},
  };
  fake.existing = {"/f"};
  // Empty bytes, so every case that reads fulfils with an empty Buffer.
  fake.readResult = {platform::Bytes{}, nullptr};
  for (const Case& c : cases) {
    platform::ItemAttributes attributes;
    attributes.isCloudItem = c.cloud;
    attributes.downloadStatus = c.status;
    fake.attributes["/f"] = attributes;
    ExpectFulfilled(Run(ReadFile, {"/f"}), c.outcome);
  }
}

// Order for a write: create the parent folder, coordinate, then write; a failing mkdir stops
// before any coordination.
TEST_F(OperationsTest, WriteCreatesTheParentThenWritesForReplacing) {
  ExpectFulfilled(Write("/a/b/f.txt", "data"), Kind::kUndefined);
  EXPECT_EQ(fake.log, (std::vector<std::string>{"mkdir /a/b", "coordinate-write 8 /a/b/f.txt",
                                                "write /a/b/f.txt data"}));
  fake.log.clear();
  fake.createDirectoryOutcome = Outcome::Failure(CocoaError(516));
  ExpectRejected(Write("/a/b/f.txt", "data"), "io", "Cocoa error 516");
  EXPECT_FALSE(Logged("coordinate"));
  fake.createDirectoryOutcome = Outcome::Success();
  // Both a coordination error and a failing write are set; the rejection carries the coordination
  // error, here with code network.
  fake.coordinationError = CocoaError(4355);  // both set: the coordination error wins
  fake.writeOutcome = Outcome::Failure(CocoaError(640));
  ExpectRejected(Write("/a/b/f.txt", "data"), "network", "Cocoa error 4355");
}

// Copy checks the source, creates the parent, coordinates both paths, clears and fills a staging
// file named ".<name>.orvo-copy" beside the destination, then moves it into place or replaces the
// existing file.
TEST_F(OperationsTest, CopyStagesBesideTheDestinationAndNeverLeavesTheStagingFile) {
  // A missing source rejects as not_found before anything else is made.
  ExpectRejected(Run(CopyFile, {"/missing", "/d/f"}), "not_found", "Source file does not exist");
  EXPECT_FALSE(Logged("mkdir")) << "nothing is created for a missing source";

  fake.existing = {"/src"};
  fake.log.clear();
  ExpectFulfilled(Run(CopyFile, {"/src", "/d/report.txt"}), Kind::kUndefined);
  EXPECT_EQ(fake.log, (std::vector<std::string>{
                          "exists /src", "mkdir /d", "coordinate-read-write 0 /src 8 /d/report.txt",
                          "remove /d/.report.txt.orvo-copy", "copy /src /d/.report.txt.orvo-copy",
                          "exists /d/report.txt", "move /d/.report.txt.orvo-copy /d/report.txt"}));

  // Once the destination exists, the last step is a replace of it by the staging file instead of a
  // move.
  fake.existing.insert("/d/report.txt");
  fake.log.clear();
  ExpectFulfilled(Run(CopyFile, {"/src", "/d/report.txt"}), Kind::kUndefined);
  EXPECT_EQ(fake.log.back(), "replace /d/report.txt /d/.report.txt.orvo-copy");

  // A failed replace still ends with the staging file removed.
  fake.replaceOutcome = Outcome::Failure(CocoaError(513));
  fake.log.clear();
  ExpectRejected(Run(CopyFile, {"/src", "/d/report.txt"}), "io", "Cocoa error 513");
  EXPECT_EQ(fake.log.back(), "remove /d/.report.txt.orvo-copy");

  // The replace failure set above is not reached: the copy fails first, and its staging file is
  // taken back.
  fake.copyOutcome = Outcome::Failure(CocoaError(640));
  fake.log.clear();
  ExpectRejected(Run(CopyFile, {"/src", "/d/report.txt"}), "quota_exceeded", "Cocoa error 640");
  EXPECT_EQ(fake.log.back(), "remove /d/.report.txt.orvo-copy") << "a failed copy is taken back";
}

// The staging name is the copy's own: a failure is told of the file the caller named.
TEST_F(OperationsTest, CopyFailuresNameTheDestinationNotTheStagingItem) {
  fake.existing = {"/src"};
  // Builds a failure whose description names the staging path; the rejection message must name the
  // destination instead, with code quota_exceeded here.
  const auto failing = [](const std::string& description) {
    return Outcome::Failure(platform::MakeError(platform::kCocoaErrorDomain, 640, description,
                                                PosixErrorValue(ENOSPC)));
  };
  fake.copyOutcome = failing("The file \"/d/.r.orvo-copy\" couldn't be saved (no space).");
  ExpectRejected(Run(CopyFile, {"/src", "/d/r"}), "quota_exceeded",
                 "The file \"/d/r\" couldn't be saved (no space).");
  // A path below the staging item is rewritten too: "/d/.r.orvo-copy/sub/a" becomes "/d/r/sub/a".
  fake.copyOutcome = failing("The file \"/d/.r.orvo-copy/sub/a\" couldn't be saved.");
  ExpectRejected(Run(CopyFile, {"/src", "/d/r"}), "quota_exceeded",
                 "The file \"/d/r/sub/a\" couldn't be saved.");
  fake.copyOutcome = Outcome::Success();
  fake.existing.insert("/d/r");
  // Only the staging name itself is replaced: "/d/.r.orvo-copyx", which merely starts with it,
  // stays as written.
  fake.replaceOutcome = failing("The file \"/d/.r.orvo-copy\" couldn't be read; \"/d/.r.orvo-copyx\" stays.");
  ExpectRejected(Run(CopyFile, {"/src", "/d/r"}), "quota_exceeded",
                 "The file \"/d/r\" couldn't be read; \"/d/.r.orvo-copyx\" stays.");
}

// Remove fulfils for a missing path without coordinating, and for an item that vanishes between
// the check and the removal (ENOENT); any other failure rejects.
TEST_F(OperationsTest, RemoveIsIdempotent) {
  ExpectFulfilled(Run(Remove, {"/missing"}), Kind::kUndefined);
  EXPECT_FALSE(Logged("coordinate"));
  fake.existing = {"/f"};
  fake.removeOutcome = Outcome::Failure(CocoaError(4, PosixErrorValue(ENOENT)));
  ExpectFulfilled(Run(Remove, {"/f"}), Kind::kUndefined);  // vanished in between
  EXPECT_TRUE(Logged("coordinate-write 1 /f")) << "coordinated for deleting";
  fake.removeOutcome = Outcome::Failure(CocoaError(513, PosixErrorValue(EACCES)));
  ExpectRejected(Run(Remove, {"/f"}), "io", "Cocoa error 513");
}

// Only the placeholder ".f.icloud" exists, yet "/d/f" counts as present: it is coordinated and
// removed by its own path.
TEST_F(OperationsTest, RemoveOfAPathWithOnlyAPlaceholderRemovesThroughThePath) {
  fake.existing = {"/d/.f.icloud"};
  ExpectFulfilled(Run(Remove, {"/d/f"}), Kind::kUndefined);
  EXPECT_TRUE(Logged("coordinate-write 1 /d/f"));
  EXPECT_TRUE(Logged("remove /d/f")) << "the platform removes the placeholder with the path";
}

// No existence check: the path goes straight to the platform, and 4353 here rejects as
// unavailable.
TEST_F(OperationsTest, StartDownloadingHandsThePathOnUntested) {
  ExpectFulfilled(Run(StartDownloading, {"/missing"}), Kind::kUndefined);
  EXPECT_EQ(fake.log, (std::vector<std::string>{"download /missing"}));
  fake.downloadOutcome = Outcome::Failure(CocoaError(4353));
  ExpectRejected(Run(StartDownloading, {"/x"}), "unavailable", "Cocoa error 4353");
}

// The digest is built from chunks of 1,048,576 bytes read until an empty one, and must equal the
// digest of the whole content.
TEST_F(OperationsTest, Sha256HashesChunksAndNeverGivesAPartialDigest) {
  const std::string whole(1048576, 'a');
  fake.existing = {"/f"};
  fake.chunks = {whole, std::string("b")};
  Value* promise = Run(Sha256, {"/f"});
  ExpectFulfilled(promise, Kind::kString);
  const std::string content = whole + "b";
  EXPECT_EQ(promise->settled->text,
            HexDigits(platform::Sha256(std::span(
                reinterpret_cast<const std::uint8_t*>(content.data()), content.size()))));
  EXPECT_TRUE(Logged("coordinate-read 1 /f"));
  EXPECT_TRUE(Logged("close"));
  // Three requests: the full chunk, "b", and the empty read that ends the loop.
  EXPECT_EQ(fake.chunkRequests, (std::vector<std::size_t>{1048576, 1048576, 1048576}))
      << "chunks of 1,048,576 bytes until an empty one";

  fake.chunks = {whole, CocoaError(256, PosixErrorValue(EIO))};
  ExpectRejected(Run(Sha256, {"/f"}), "io", "Cocoa error 256");
  fake.chunks = {whole, CocoaError(256, PosixErrorValue(ENOENT))};
  // An ENOENT partway through means the file went away: null, never the digest of the chunks
  // already read.
  ExpectFulfilled(Run(Sha256, {"/f"}), Kind::kNull);

  // Open errors are sorted the same way: this one gives null, one wrapping EACCES rejects.
  fake.openError = CocoaError(260);
  ExpectFulfilled(Run(Sha256, {"/f"}), Kind::kNull);
  fake.openError = CocoaError(257, PosixErrorValue(EACCES));
  ExpectRejected(Run(Sha256, {"/f"}), "io", "Cocoa error 257");

  fake.openError = nullptr;
  // A read that fails without an error also gives null.
  fake.chunks = {whole, platform::ErrorPtr()};  // a read failing without an error
  ExpectFulfilled(Run(Sha256, {"/f"}), Kind::kNull);

  // Read ahead on a second thread: the chunks still go into the digest in order, and a
  // failure after several chunks still gives no digest.
  const std::string other(1048576, 'z');
  // Five chunks plus the final empty read make six requests; reading ahead must not ask for a
  // seventh.
  fake.chunks = {whole, other, whole, other, std::string("tail")};
  fake.chunkRequests.clear();
  promise = Run(Sha256, {"/f"});
  ExpectFulfilled(promise, Kind::kString);
  const std::string many = whole + other + whole + other + "tail";
  EXPECT_EQ(promise->settled->text,
            HexDigits(platform::Sha256(std::span(
                reinterpret_cast<const std::uint8_t*>(many.data()), many.size()))));
  EXPECT_EQ(fake.chunkRequests.size(), 6u) << "no read after the end";
  // The failure at the fourth chunk rejects even though three chunks were already hashed.
  fake.chunks = {whole, other, whole, CocoaError(256, PosixErrorValue(EIO)), other};
  ExpectRejected(Run(Sha256, {"/f"}), "io", "Cocoa error 256");
}

// List drops some walk items, turns placeholders into the items they stand for, and reports sync
// state only for cloud items; the expected table gives each result.
TEST_F(OperationsTest, ListTurnsWalkItemsIntoEntries) {
  auto file = [](std::string path, double size) {
    // A walk item is its path plus attributes; fields left unset stay unknown.
    platform::WalkItem item{std::move(path), {}};
    item.attributes.isDirectory = false;
    item.attributes.size = size;
    return item;
  };
  auto cloud = [&](std::string path, platform::DownloadStatus status, bool uploaded,
                   platform::ErrorPtr uploadError) {
    platform::WalkItem item = file(std::move(path), 3);
    item.attributes.isCloudItem = true;
    item.attributes.downloadStatus = status;
    item.attributes.isUploaded = uploaded;
    item.attributes.uploadError = std::move(uploadError);
    return item;
  };
  // Sync state on an item that is not a cloud item is no sync state at all.
  platform::WalkItem local =
      cloud("/c/local", platform::DownloadStatus::kNotCurrent, true, CocoaError(4354));
  // Built with full sync state, then marked as not a cloud item, so its entry must show none of
  // it.
  local.attributes.isCloudItem = false;
  platform::WalkItem folder{"/c/sub", {}};
  folder.attributes.isDirectory = true;
  fake.existing = {"/c"};
  // Entries follow walk order, less the items dropped: the folder, ".DS_Store", ".icloud" and
  // "..icloud" have no entry.
  fake.walk = {
      folder,
      file("/c/a.txt", 5),
      file("/c/.DS_Store", 1),
      file("/c/.icloud", 1),
      file("/c/..icloud", 1),
      file("/c/sub/.report.pdf.icloud", 99),
      file("/c/sub/..notes.icloud", 1),
      platform::WalkItem{"/c/unreadable", {}},
      cloud("/c/q", platform::DownloadStatus::kCurrent, true, CocoaError(4354)),
      cloud("/c/n", platform::DownloadStatus::kNotCurrent, false, CocoaError(4355)),
      cloud("/c/u", platform::DownloadStatus::kCurrent, false, CocoaError(4)),
      local,
  };
  Value* promise = Run(List, {"/c"});
  ExpectFulfilled(promise, Kind::kArray);
  struct Expected {
    const char* path;
    double size;
    bool downloaded;
    bool uploaded;
    const char* uploadError;
  } expected[] = {
      {"/c/a.txt", 5, true, false, nullptr},
      {"/c/sub/report.pdf", 0, false, true, nullptr},
      {"/c/sub/.notes", 0, false, true, nullptr},
      {"/c/unreadable", 0, true, false, nullptr},
      {"/c/q", 3, true, true, "quota_exceeded"},
      {"/c/n", 3, false, false, "network"},
      {"/c/u", 3, true, false, "network"},
      {"/c/local", 3, true, false, nullptr},
  };
  // Compared by index, so the order of entries matters as much as their content.
  const auto& entries = promise->settled->elements;
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Value* entry = entries[i];
    SCOPED_TRACE(expected[i].path);
    std::vector<std::string> names;
    for (const auto& [name, value] : entry->properties) names.push_back(name);
    std::vector<std::string> wanted = {"path", "size", "downloaded", "uploaded"};
    if (expected[i].uploadError) wanted.push_back("uploadError");
    // Property names must come in exactly this order, with uploadError present only when there is
    // one.
    EXPECT_EQ(names, wanted);
    EXPECT_EQ(entry->Property("path")->text, expected[i].path);
    EXPECT_EQ(entry->Property("size")->number, expected[i].size);
    EXPECT_EQ(entry->Property("downloaded")->boolean, expected[i].downloaded);
    EXPECT_EQ(entry->Property("uploaded")->boolean, expected[i].uploaded);
    if (expected[i].uploadError) {
      EXPECT_EQ(entry->Property("uploadError")->text, expected[i].uploadError);
    }
  }

  fake.log.clear();
  // A missing folder fulfils with an array and is never walked.
  ExpectFulfilled(Run(List, {"/missing"}), Kind::kArray);
  EXPECT_FALSE(Logged("walk")) << "a missing folder is not walked";
}

// The empty container id is still passed to the platform; the answer is null until
// `fake.container` is set.
TEST_F(OperationsTest, ContainerAndIdentity) {
  ExpectFulfilled(Run(ResolveContainer, {""}), Kind::kNull);
  EXPECT_EQ(fake.log, (std::vector<std::string>{"container "})) << "the empty id is passed on";
  fake.container = "/root/CloudDocuments/app";
  Value* promise = Run(ResolveContainer, {"app"});
  ExpectFulfilled(promise, Kind::kString);
  EXPECT_EQ(promise->settled->text, "/root/CloudDocuments/app");

  // IsSignedIn and IdentityTokenHash answer directly, not through a promise, and ignore their
  // arguments.
  EXPECT_FALSE(env.Call(IsSignedIn, {env.String("ignored")})->boolean);
  EXPECT_EQ(env.Call(IdentityTokenHash, {})->kind, Kind::kNull);
  fake.token = platform::IdentityToken{{1, 2, 3}};
  EXPECT_TRUE(env.Call(IsSignedIn, {})->boolean);
  // A token alone is not enough for a hash: without an archive the answer is null.
  EXPECT_EQ(env.Call(IdentityTokenHash, {})->kind, Kind::kNull) << "no archive: null";
  fake.archive = std::vector<std::uint8_t>{'a', 'b', 'c'};
  Value* hash = env.Call(IdentityTokenHash, {env.Number(1), env.Number(2)});
  ASSERT_EQ(hash->kind, Kind::kString);
  // The hash comes back as a fixed lowercase hex string.
  EXPECT_EQ(hash->text, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace orvo
