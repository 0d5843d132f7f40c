/*
 * These tests check how CodeForError turns an error chain into one of the short code strings and
 * how FailWith fills a WorkResult from an error or from a fallback message. The table shows that
 * each error in the chain is tried from the outermost inward, and the first listed domain and code
 * decides. A URL-domain error decides at once, whatever lies beneath it. An error with no listed
 * code passes the decision to its underlying error, and a chain that ends with no match, or no
 * error at all, gives io.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "errors.h"
#include "fake_platform.h"

namespace orvo {
namespace {

using platform::ErrorPtr;
using platform::MakeError;
using testing::CocoaError;
using testing::PosixErrorValue;

// Builds a URL-domain error, so rows can show that this domain classifies as network whatever its
// code or its underlying error.
ErrorPtr Url(std::int64_t code, ErrorPtr underlying = nullptr) {
  return MakeError(platform::kUrlErrorDomain, code, "url", std::move(underlying));
}
// An error in a domain the table does not list: its own code cannot decide, so only its underlying
// chain can.
ErrorPtr Other(ErrorPtr underlying) {
  return MakeError("SomeOtherDomain", 7, "other", std::move(underlying));
}

TEST(CodeForError, ClassifiesEveryRowOfTheTable) {
  // Each row pairs an error, or a chain of them, with the code expected; name is printed when a
  // row fails, which makes clear which case broke.
  struct Case {
    const char* name;
    ErrorPtr error;
    const char* code;
  } cases[] = {
      {"no error", nullptr, "io"},
      {"cocoa 4", CocoaError(4), "not_found"},
      {"cocoa 260", CocoaError(260), "not_found"},
      {"cocoa 640", CocoaError(640), "quota_exceeded"},
      {"cocoa 4353", CocoaError(4353), "unavailable"},
      {"cocoa 4354", CocoaError(4354), "quota_exceeded"},
      {"cocoa 4355", CocoaError(4355), "network"},
      {"cocoa 256 over ENOENT", CocoaError(256, PosixErrorValue(ENOENT)), "not_found"},
      {"cocoa 256 alone", CocoaError(256), "io"},
      {"listed cocoa code decides before the underlying", CocoaError(260, Url(1)), "not_found"},
      {"posix ENOENT", PosixErrorValue(ENOENT), "not_found"},
      {"posix ENOSPC", PosixErrorValue(ENOSPC), "quota_exceeded"},
      {"posix EDQUOT of this platform", PosixErrorValue(EDQUOT), "quota_exceeded"},
      {"posix EACCES alone", PosixErrorValue(EACCES), "io"},
      {"posix EACCES over ENOSPC", MakeError(platform::kPosixErrorDomain, EACCES, "x",
                                             PosixErrorValue(ENOSPC)), "quota_exceeded"},
      {"url whatever the code", Url(-1009), "network"},
      {"url whatever the underlying", Url(5, PosixErrorValue(ENOENT)), "network"},
      {"other domain over url", Other(Url(1)), "network"},
      {"chain of three ending in ENOSPC", Other(CocoaError(256, PosixErrorValue(ENOSPC))),
       "quota_exceeded"},
      {"chain ending without a match", Other(Other(CocoaError(512))), "io"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeForError(c.error), c.code) << c.name;
  }
  // Runs only where EDQUOT has another value: the raw number must then find no listed code and
  // fall to the io default.
  if (EDQUOT != 69) {
    EXPECT_EQ(CodeForError(PosixErrorValue(69)), "io") << "69 is EDQUOT only on macOS";
  }
}

// With an error, the code comes from CodeForError and the message from the error's own
// description, not from the fallback.
TEST(FailWith, UsesTheDescriptionOrElseTheFallback) {
  WorkResult withError;
  FailWith(withError, CocoaError(260), "Could not read the file");
  EXPECT_FALSE(withError.ok);
  EXPECT_EQ(withError.code, "not_found");
  EXPECT_EQ(withError.message, "Cocoa error 260");

  WorkResult withoutError;
  // Given beforehand so the last check can see that a failure does not clear resolve.
  withoutError.resolve = [](napi_env) { return napi_value{}; };
  FailWith(withoutError, nullptr, "Could not read the file");
  EXPECT_FALSE(withoutError.ok);
  EXPECT_EQ(withoutError.code, "io");
  EXPECT_EQ(withoutError.message, "Could not read the file");
  EXPECT_TRUE(static_cast<bool>(withoutError.resolve)) << "resolve is left as it was";
}

}  // namespace
}  // namespace orvo
