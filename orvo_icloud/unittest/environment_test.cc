// Work on the runtime's worker threads never reads the live environment: JavaScript may
// change it on its own thread at the same moment, and a setenv can free what a getenv is
// reading. The test program's getenv is replaced to see which threads call it.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "exports.h"
#include "fake_napi.h"

namespace {

std::atomic<bool> watching{false};
std::atomic<int> readsOffTheJavaScriptThread{0};
std::thread::id javaScriptThread;

}  // namespace

extern "C" char* getenv(const char* name) {
  using Real = char* (*)(const char*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getenv"));
  if (watching && std::this_thread::get_id() != javaScriptThread) ++readsOffTheJavaScriptThread;
  return real(name);
}

namespace orvo {
namespace {

using fake_js::Kind;
using fake_js::PromiseState;
using fake_js::Value;

TEST(Environment, WorkOnAWorkerReadsTheCopyTakenWhenTheCallWasMade) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/orvo-env-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  fs::create_directories(dir + "/data/CloudDocuments/app/docs");
  fs::create_directory(dir + "/run");
  const std::string file = dir + "/data/CloudDocuments/app/docs/a.txt";
  std::ofstream(file) << "content";
  // Uploaded only if the file is found to be a cloud item, under the data folder of call time.
  ASSERT_EQ(setxattr(file.c_str(), "user.cloud.uploaded", "1", 1, 0), 0);
  const std::string previousData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  const std::string previousRun = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);

  fake_js::Env env;
  javaScriptThread = std::this_thread::get_id();
  const std::string docs = dir + "/data/CloudDocuments/app/docs";
  Value* listed = env.Call(List, {env.String(docs)});
  Value* read = env.Call(ReadFile, {env.String(docs + "/a.txt")});
  // Changed after the calls were made: the calls still use what was there when made.
  setenv("XDG_RUNTIME_DIR", "/nonexistent/run", 1);
  unsetenv("XDG_DATA_HOME");

  watching = true;
  std::vector<fake_js::Env::Work*> queued;
  queued.swap(env.queue);
  for (fake_js::Env::Work* work : queued) {
    std::thread worker([&] { work->execute(env.handle(), work->data); });
    worker.join();
  }
  watching = false;
  for (fake_js::Env::Work* work : queued) work->complete(env.handle(), napi_ok, work->data);

  EXPECT_EQ(readsOffTheJavaScriptThread, 0);
  ASSERT_EQ(listed->state, PromiseState::kFulfilled);
  ASSERT_EQ(listed->settled->elements.size(), 1u);
  EXPECT_TRUE(listed->settled->elements[0]->Property("uploaded")->boolean);
  ASSERT_EQ(read->state, PromiseState::kFulfilled) << "the lock folder of call time";
  EXPECT_EQ(read->settled->kind, Kind::kBuffer);
  EXPECT_TRUE(fs::exists(dir + "/run/orvo-coordination"));

  previousData.empty() ? unsetenv("XDG_DATA_HOME") : setenv("XDG_DATA_HOME", previousData.c_str(), 1);
  previousRun.empty() ? unsetenv("XDG_RUNTIME_DIR") : setenv("XDG_RUNTIME_DIR", previousRun.c_str(), 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvo
