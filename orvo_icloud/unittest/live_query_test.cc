// The inotify live query on real folders, driven on the dispatcher thread: what it does
// when the kernel drops events or refuses watches, and on deep trees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "platform/linux/event_loop.h"
#include "platform/linux/live_query.h"

namespace orvo::platform::linux_impl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void OnDispatcher(const std::function<void()>& work) {
  std::promise<void> done;
  EventLoop::Instance().Post([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void Touch(const fs::path& file, const std::string& text = "x") { std::ofstream(file) << text; }

class LiveQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvo-live-query-XXXXXX";
    base_ = mkdtemp(pattern);
    root_ = base_ / "CloudDocuments";
    docs_ = root_ / "container" / "Documents";
    fs::create_directories(docs_);
    Touch(root_ / ".identity", "account");
    Touch(docs_ / "a.txt");
  }
  void TearDown() override {
    OnDispatcher([&] { query_.reset(); });
    fs::remove_all(base_);
  }
  void Start(LiveQuery::Options options) {
    OnDispatcher([&] {
      query_ = std::make_unique<LiveQuery>(EventLoop::Instance(), root_.string(),
                                           [this] { ++notices_; }, options);
      query_->Start();
    });
    ASSERT_EQ(notices_.load(), 1) << "gathering finished, posted once";
  }
  // Waits for exactly `count` notices, then a quiet spell with no more.
  void ExpectNotices(int count, const char* what) {
    EXPECT_TRUE(Eventually([&] { return notices_.load() >= count; })) << what;
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(notices_.load(), count) << what;
  }

  fs::path base_, root_, docs_;
  std::unique_ptr<LiveQuery> query_;
  std::atomic<int> notices_{0};
};

TEST_F(LiveQueryTest, AnOverflowedQueueGathersAgainSoFoldersMadeMeanwhileAreWatched) {
  Start({});
  // Hold the dispatcher thread so the kernel's queue fills up.
  std::promise<void> release;
  std::promise<void> holding;
  std::shared_future<void> released = release.get_future().share();
  EventLoop::Instance().Post([released, &holding] {
    holding.set_value();
    released.wait();
  });
  holding.get_future().wait();
  long limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  Touch(docs_ / "b.txt");
  for (long i = 0; i <= limit; ++i) chmod((docs_ / (i % 2 ? "a.txt" : "b.txt")).c_str(), i % 4 < 2 ? 0644 : 0640);
  fs::create_directories(docs_ / "late" / "inner");  // its events are lost
  release.set_value();
  ExpectNotices(2, "one update for the overflow");
  Touch(docs_ / "late" / "inner" / "x.txt");
  ExpectNotices(3, "the folder made while events were lost is watched");
}

TEST_F(LiveQueryTest, GatheringAgainOnATreeLargerThanTheKernelQueueSettles) {
  // Dropping more watches than the kernel's queue holds must not overflow it again with
  // their own removal notices, gathering for ever.
  long limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  for (long i = 0; i <= limit; ++i) fs::create_directory(docs_ / std::to_string(i));
  Start({});
  std::promise<void> release;
  std::promise<void> holding;
  std::shared_future<void> released = release.get_future().share();
  EventLoop::Instance().Post([released, &holding] {
    holding.set_value();
    released.wait();
  });
  holding.get_future().wait();
  Touch(docs_ / "b.txt");
  for (long i = 0; i <= limit; ++i) chmod((docs_ / (i % 2 ? "a.txt" : "b.txt")).c_str(), i % 4 < 2 ? 0644 : 0640);
  release.set_value();
  ExpectNotices(2, "one update for the overflow, then quiet");
  Touch(docs_ / "0" / "x.txt");
  ExpectNotices(3, "folders are still watched");
}

TEST_F(LiveQueryTest, FoldersTheKernelWillNotWatchAreLookedAtPeriodically) {
  fs::create_directories(docs_ / "sub" / "deeper");
  LiveQuery::Options options;
  options.watchLimit = 3;  // the root, the container and Documents
  options.pollMilliseconds = 200;
  Start(options);
  size_t unwatched = 0;
  OnDispatcher([&] { unwatched = query_->unwatchedParts(); });
  EXPECT_EQ(unwatched, 1u);
  ExpectNotices(1, "nothing changed");
  Touch(docs_ / "sub" / "deeper" / "new.txt");
  ExpectNotices(2, "a change in the unwatched part");
  fs::create_directories(docs_ / "sub" / "deeper" / "newer");
  ExpectNotices(3, "a new folder in the unwatched part");
  Touch(docs_ / "watched.txt");
  ExpectNotices(4, "the watched part as before");
}

TEST_F(LiveQueryTest, DeepTreesAreWalkedWithoutRecursion) {
  fs::path deep = docs_;
  for (int i = 0; i < 1000; ++i) deep /= "d";
  fs::create_directories(deep);
  Start({});
  size_t watched = 0;
  OnDispatcher([&] { watched = query_->watchedFolders(); });
  EXPECT_EQ(watched, 1003u) << "root, container, Documents and every level";
  Touch(deep / "bottom.txt");
  ExpectNotices(2, "a change at the bottom");
}

}  // namespace
}  // namespace orvo::platform::linux_impl
