// The promise frame and argument checks, run against the stand-in runtime.
#include <gtest/gtest.h>

#include <filesystem>

#include "exports.h"
#include "fake_napi.h"
#include "fake_platform.h"
#include "work_frame.h"

namespace orvo {
namespace {

using fake_js::Kind;
using fake_js::PromiseState;
using fake_js::Value;

// Each test gets a fresh fake runtime and a fresh FakePlatform, so `env.queue`, `env.thrown` and
// `fake.log` start empty.
class FrameTest : public ::testing::Test {
 protected:
  fake_js::Env env;
  testing::FakePlatform fake;

  // Checks that the refusal happens at call time: the call returns nothing and leaves a pending
  // TypeError with the given text and an ERR_INVALID_ARG code, and no work is queued. Its ASSERTs
  // return only from this helper, so a failure stops the checks of this one call but not the test.
  void ExpectTypeError(napi_callback callback, std::vector<Value*> args, const std::string& message) {
    Value* returned = env.Call(callback, std::move(args));
    EXPECT_EQ(returned, nullptr) << message;
    ASSERT_NE(env.thrown, nullptr) << message;
    EXPECT_EQ(env.thrown->kind, Kind::kTypeError);
    EXPECT_EQ(env.thrown->text, message);
    ASSERT_NE(env.thrown->Property("code"), nullptr);
    EXPECT_EQ(env.thrown->Property("code")->text, "ERR_INVALID_ARG");
    EXPECT_TRUE(env.queue.empty()) << "no work is queued after a bad argument";
  }
};

TEST_F(FrameTest, BadArgumentsThrowTypeErrorsAndQueueNothing) {
  Value* number = env.Number(42);
  Value* null = env.Make(Kind::kNull);
  Value* path = env.String("/p");
  Value* bytes = env.TypedArray(napi_uint8_array, "x");
  const std::string pathMessage = "path must be a string";
  // All four take the path as their first argument, so the same three bad calls apply: no
  // arguments, a number and null.
  for (napi_callback callback : {ReadFile, Remove, StartDownloading, Sha256}) {
    ExpectTypeError(callback, {}, pathMessage);
    ExpectTypeError(callback, {number}, pathMessage);
    ExpectTypeError(callback, {null}, pathMessage);
  }
  ExpectTypeError(ResolveContainer, {number}, "containerId must be a string");
  ExpectTypeError(List, {number}, "dir must be a string");

  const std::string writeUsage = "writeFile(path: string, data: Uint8Array)";
  // A missing or wrongly typed argument gets the whole usage text. Only a typed array of another
  // element type gets the narrower data message below.
  ExpectTypeError(WriteFile, {path}, writeUsage);
  ExpectTypeError(WriteFile, {number, bytes}, writeUsage);
  ExpectTypeError(WriteFile, {path, env.String("text")}, writeUsage);
  ExpectTypeError(WriteFile, {path, env.Make(Kind::kObject)}, writeUsage);
  for (napi_typedarray_type type : {napi_uint16_array, napi_int8_array, napi_uint8_clamped_array}) {
    ExpectTypeError(WriteFile, {path, env.TypedArray(type, "ab")}, "data must be a Uint8Array");
  }
  const std::string copyUsage = "copyFile(source: string, destination: string)";
  ExpectTypeError(CopyFile, {path}, copyUsage);
  ExpectTypeError(CopyFile, {number, path}, copyUsage);
  ExpectTypeError(CopyFile, {path, number}, copyUsage);
}

// The file system takes a name only up to a NUL, so what follows it would change which
// item is acted on ("dir/" + "\0x" names the folder itself): such strings are refused.
TEST_F(FrameTest, StringsWithANulCharacterAreRefused) {
  // Built with an explicit length so the NUL stays in the string; the literal alone would end at
  // it.
  Value* nul = env.String(std::string("/d/\0x", 5));
  Value* trailingNul = env.String(std::string("/d/f\0", 5));
  Value* path = env.String("/p");
  Value* bytes = env.TypedArray(napi_uint8_array, "x");
  const std::string pathMessage = "path must be a string without NUL characters";
  for (napi_callback callback : {ReadFile, Remove, StartDownloading, Sha256}) {
    ExpectTypeError(callback, {nul}, pathMessage);
    ExpectTypeError(callback, {trailingNul}, pathMessage);
  }
  ExpectTypeError(ResolveContainer, {env.String(std::string("id\0x", 4))},
                  "containerId must be a string without NUL characters");
  ExpectTypeError(List, {nul}, "dir must be a string without NUL characters");
  ExpectTypeError(WriteFile, {nul, bytes}, pathMessage);
  ExpectTypeError(WriteFile, {nul, env.Number(1)}, pathMessage);  // the path comes first
  ExpectTypeError(CopyFile, {nul, path}, "source must be a string without NUL characters");
  ExpectTypeError(CopyFile, {path, nul}, "destination must be a string without NUL characters");
  // A clean source with a number as destination falls back to the usage text, not a NUL message.
  ExpectTypeError(CopyFile, {path, env.Number(1)}, "copyFile(source: string, destination: string)");
  EXPECT_TRUE(fake.log.empty()) << "nothing reaches the platform";
}

// UTF-8 has no spelling for half a surrogate pair: the runtime would hand over U+FFFD,
// which names another file. A whole pair and a real U+FFFD are names like any other.
TEST_F(FrameTest, StringsWithALoneSurrogateAreRefused) {
  const std::string high = "\xED\xA0\x80";  // U+D800 on its own
  const std::string low = "\xED\xB0\x80";   // U+DC00 on its own
  // A high half with nothing after it, a low half at the front, and a low half followed by a high
  // one, which forms no pair either.
  for (const std::string& name : {"/d/x" + high, "/d/" + low + "x", "/d/" + low + high}) {
    SCOPED_TRACE(name);
    ExpectTypeError(ReadFile, {env.String(name)}, "path must be a string without lone surrogates");
    ExpectTypeError(CopyFile, {env.String("/p"), env.String(name)},
                    "destination must be a string without lone surrogates");
  }
  EXPECT_TRUE(fake.log.empty()) << "nothing reaches the platform";
  // U+FFFD spelt out and a four-byte sequence (a whole pair in UTF-16) both pass: each call
  // returns a promise.
  for (const std::string& name : {std::string("/d/x\xEF\xBF\xBD"), std::string("/d/\xF0\x9F\x98\x80")}) {
    ASSERT_NE(env.Call(ReadFile, {env.String(name)}), nullptr) << name;
  }
  // Settles the two accepted calls so that no queued work outlives the fixture.
  env.RunQueuedWork();
}

TEST_F(FrameTest, StringArgumentsArriveAsExactBytesAndExtraArgumentsAreIgnored) {
  // Non-ASCII UTF-8 bytes must reach the platform unchanged, with no normalising or re-encoding.
  const std::string path = "/d/\xc3\xa9t\xc3\xa9\xf0\x9f\x93\x84.txt";
  Value* promise = env.Call(ReadFile, {env.String(path), env.Number(1), env.Number(2),
                                       env.Number(3), env.Number(4)});
  ASSERT_NE(promise, nullptr);
  EXPECT_EQ(promise->kind, Kind::kPromise);
  env.RunQueuedWork();
  // ReadFile asks Exists first. With `existing` left empty it goes no further and fulfils with
  // null.
  EXPECT_EQ(fake.log.front(), "exists " + path);
  EXPECT_EQ(promise->state, PromiseState::kFulfilled);
  EXPECT_EQ(promise->settled->kind, Kind::kNull);
  EXPECT_EQ(env.liveWorks, 0) << "the async work is deleted";
}

TEST_F(FrameTest, APathIsStandardisedAsAFileUrlPathIs) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string path;
    std::string url;
  } cases[] = {
      {"/a/link//", "/a/link"},  // the link itself, never what it points to
      {"/", "/"},
      {"", ""},
      {"/a/folder/.", "/a/folder"},
      {"/a/link/./", "/a/link"},
      {"/a/b/..", "/a"},
      {"/a/./b/../../c", "/c"},
      {"/../..", "/"},
      {"rel/../x", cwd == "/" ? "/x" : cwd + "/x"},
  };
  for (const Case& c : cases) {
    fake.log.clear();
    // Remove's first platform call is Exists, so the first log line shows the path as
    // standardised.
    env.Call(Remove, {env.String(c.path)});
    env.RunQueuedWork();
    ASSERT_FALSE(fake.log.empty());
    EXPECT_EQ(fake.log.front(), "exists " + c.url) << c.path;
  }
}

TEST_F(FrameTest, ThrowingOrEmptyWorkRejectsWithUnexpectedNativeError) {
  WorkResult thrown;
  // A thrown value that is no std::exception and an empty function both end as a failed result
  // instead of escaping RunGuarded.
  RunGuarded([](WorkResult&) { throw 42; }, thrown);
  WorkResult empty;
  RunGuarded(std::function<void(WorkResult&)>(), empty);
  for (const WorkResult* result : {&thrown, &empty}) {
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->code, "io");
    EXPECT_EQ(result->message, "Unexpected native error");
  }

  // The file exists, so ReadFile goes past Exists into a service that throws. The throw must
  // become a rejection rather than escape the worker.
  fake.existing = {"/f"};
  fake.throwInService = true;
  Value* promise = env.Call(ReadFile, {env.String("/f")});
  env.RunQueuedWork();
  ASSERT_EQ(promise->state, PromiseState::kRejected);
  EXPECT_EQ(promise->settled->kind, Kind::kError) << "a plain Error, not a TypeError";
  EXPECT_EQ(promise->settled->text, "Unexpected native error");
  ASSERT_EQ(promise->settled->properties.size(), 1u) << "code is the only property added";
  EXPECT_EQ(promise->settled->properties[0].first, "code");
  EXPECT_EQ(promise->settled->properties[0].second->text, "io");
}

TEST_F(FrameTest, SuccessWithoutResolveFulfilsWithUndefined) {
  // Empty data is still a valid Uint8Array. With writeOutcome left as success, the promise fulfils
  // with undefined because nothing is resolved.
  Value* promise = env.Call(WriteFile, {env.String("/d/f"), env.TypedArray(napi_uint8_array, "")});
  env.RunQueuedWork();
  ASSERT_EQ(promise->state, PromiseState::kFulfilled);
  EXPECT_EQ(promise->settled->kind, Kind::kUndefined);
}

TEST_F(FrameTest, WriteCopiesTheBytesAtCallTime) {
  Value* data = env.TypedArray(napi_uint8_array, "before");
  env.Call(WriteFile, {env.String("/d/f"), data});
  // Same length as "before", so only a copy made at call time explains the logged bytes.
  data->text = "AFTER!";
  env.RunQueuedWork();
  EXPECT_EQ(fake.log.back(), "write /d/f before");
}

}  // namespace
}  // namespace orvo
