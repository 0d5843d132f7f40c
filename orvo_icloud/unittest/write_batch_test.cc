// Finishing a batch of staged writes: the order of the steps, one folder flush per folder,
// and failures that stay with the writes they belong to.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "write_committer.h"

namespace orvo {
namespace {

using platform::Outcome;

// What the scripted writes did, in order, from whichever thread.
struct Log {
  std::mutex mutex;
  std::vector<std::string> steps;
  // Holds the names of ScriptedWrites whose destructor has run. The tests compare its size with
  // the plan to show that the batch freed every staged write.
  std::set<std::string> destroyed;
  void Add(const std::string& step) {
    std::lock_guard lock(mutex);
    steps.push_back(step);
  }
};

// Every scripted failure is built here, and the tests expect each one to surface in the result
// with code "io" and this description as its message.
Outcome FailedWith(const std::string& description) {
  return Outcome::Failure(platform::MakeError(platform::kPosixErrorDomain, 5, description));
}

// A staged write that logs each step as "<step> <name>", or "folder <folder>" for folder flushes,
// and fails only the step named by failingStep, with a message naming that step.
class ScriptedWrite final : public platform::StagedWrite {
 public:
  ScriptedWrite(Log& log, std::string name, std::string folder, std::string failingStep)
      : log_(log), name_(std::move(name)), folder_(std::move(folder)),
        failing_(std::move(failingStep)) {}
  ~ScriptedWrite() override {
    std::lock_guard lock(log_.mutex);
    log_.destroyed.insert(name_);
  }
  Outcome FlushData() override { return Step("data"); }
  Outcome Publish() override { return Step("publish"); }
  // Writes that share a key are expected to share one folder flush. An empty key must never be
  // flushed, as the first test checks with its "folder " count.
  std::string FolderKey() const override { return folder_; }
  Outcome FlushFolder() override {
    log_.Add("folder " + folder_);
    return failing_ == "folder" ? FailedWith("folder " + folder_ + " failed") : Outcome::Success();
  }

 private:
  Outcome Step(const std::string& step) {
    log_.Add(step + " " + name_);
    return failing_ == step ? FailedWith(step + " " + name_ + " failed") : Outcome::Success();
  }
  Log& log_;
  std::string name_;
  std::string folder_;
  std::string failing_;
};

struct Planned {
  std::string name;
  std::string folder;
  std::string failingStep;  // "data", "publish", "folder" or empty
};

// Commits the planned writes as one batch; the results by name.
std::map<std::string, WorkResult> Commit(Log& log, const std::vector<Planned>& plan) {
  std::vector<std::unique_ptr<BatchedWrite>> writes;
  // The writes vector keeps ownership so results can be read after CommitBatch, while batch holds
  // the raw pointers that CommitBatch takes.
  std::vector<BatchedWrite*> batch;
  for (const Planned& p : plan) {
    writes.push_back(std::make_unique<BatchedWrite>());
    writes.back()->staged = std::make_unique<ScriptedWrite>(log, p.name, p.folder, p.failingStep);
    batch.push_back(writes.back().get());
  }
  CommitBatch(batch);
  std::map<std::string, WorkResult> results;
  for (size_t i = 0; i < plan.size(); ++i) {
    // CommitBatch is expected to consume and release each staged write, leaving the pointer null.
    EXPECT_EQ(writes[i]->staged, nullptr) << plan[i].name << " is finished";
    results[plan[i].name] = writes[i]->result;
  }
  return results;
}

TEST(WriteBatch, FlushesAllDataThenPublishesThenFlushesEachFolderOnce) {
  Log log;
  std::vector<Planned> plan;
  for (int i = 0; i < 40; ++i) {
    // Indexes 0, 3, …, 39 go to folder B, which gives 14 writes in B and 26 in A.
    plan.push_back({"w" + std::to_string(i), i % 3 == 0 ? "B" : "A", ""});
  }
  plan.push_back({"unflushable", "", ""});  // a folder that cannot be flushed: none asked
  const auto results = Commit(log, plan);
  for (const auto& [name, result] : results) EXPECT_TRUE(result.ok) << name;
  size_t lastData = 0;
  // Both first-index trackers start past the end of the log so that std::min can lower them to the
  // first matching step.
  size_t firstPublish = log.steps.size();
  size_t lastPublish = 0;
  size_t firstFolder = log.steps.size();
  std::map<std::string, int> counts;
  for (size_t i = 0; i < log.steps.size(); ++i) {
    const std::string& step = log.steps[i];
    ++counts[step];
    if (step.starts_with("data")) lastData = i;
    if (step.starts_with("publish")) firstPublish = std::min(firstPublish, i), lastPublish = i;
    if (step.starts_with("folder")) firstFolder = std::min(firstFolder, i);
  }
  // Every data flush comes before every publish, and every publish comes before any folder flush.
  EXPECT_LT(lastData, firstPublish);
  EXPECT_LT(lastPublish, firstFolder);
  for (const Planned& p : plan) {
    EXPECT_EQ(counts["data " + p.name], 1) << p.name;
    EXPECT_EQ(counts["publish " + p.name], 1) << p.name;
  }
  EXPECT_EQ(counts["folder A"], 1);
  EXPECT_EQ(counts["folder B"], 1);
  EXPECT_EQ(counts["folder "], 0);
  // The 40 regular writes plus "unflushable" make 41 destroyed writes.
  EXPECT_EQ(log.destroyed.size(), plan.size());
}

TEST(WriteBatch, AFailedStepFailsOnlyTheWritesItWasFor) {
  struct Case {
    const char* what;
    std::vector<Planned> plan;
    std::map<std::string, std::string> failures;  // name -> message; the rest succeed
    std::vector<std::string> neverDone;
  };
  // In the data case, a1 is never published, yet a2 in the same folder still is. In the folder
  // case, the single failed flush of A fails both a1 and a2 with that flush's message.
  const std::vector<Case> cases = {
      {"data",
       {{"a1", "A", "data"}, {"a2", "A", ""}, {"b1", "B", ""}},
       {{"a1", "data a1 failed"}},
       {"publish a1"}},
      {"publication",
       {{"a1", "A", ""}, {"a2", "A", "publish"}, {"b1", "B", ""}},
       {{"a2", "publish a2 failed"}},
       {}},
      {"folder flush: every write of that folder, one attempt",
       {{"a1", "A", "folder"}, {"a2", "A", ""}, {"b1", "B", ""}},
       {{"a1", "folder A failed"}, {"a2", "folder A failed"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log log;
    const auto results = Commit(log, c.plan);
    for (const auto& [name, result] : results) {
      const auto failure = c.failures.find(name);
      if (failure == c.failures.end()) {
        EXPECT_TRUE(result.ok) << name;
      } else {
        EXPECT_FALSE(result.ok) << name;
        EXPECT_EQ(result.message, failure->second) << name;
        EXPECT_EQ(result.code, "io") << name;
      }
    }
    for (const std::string& step : c.neverDone) {
      for (const std::string& done : log.steps) EXPECT_NE(done, step);
    }
    int folderA = 0;
    // In every case, folder A is flushed exactly once, even after one of its writes failed at an
    // earlier step.
    for (const std::string& step : log.steps) folderA += step == "folder A";
    EXPECT_EQ(folderA, 1);
    // Failed writes are freed too, so the destroyed count always matches the plan.
    EXPECT_EQ(log.destroyed.size(), c.plan.size());
  }
}

}  // namespace
}  // namespace orvo
