// The inotify live query on real folders, driven on the dispatcher thread: what it does
// when the kernel drops events or refuses watches, and on deep trees.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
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
  void ExpectNotices(int count, const char* what, std::chrono::milliseconds timeout = 5s) {
    EXPECT_TRUE(Eventually([&] { return notices_.load() >= count; }, timeout)) << what;
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(notices_.load(), count) << what;
  }

  fs::path base_, root_, docs_;
  std::unique_ptr<LiveQuery> query_;
  std::atomic<int> notices_{0};
};

// Holds the dispatcher thread until the returned promise is set, so that changes made
// meanwhile wait in the kernel's queue and are handled in one go afterwards.
std::promise<void> HoldDispatcher() {
  std::promise<void> release;
  std::promise<void> holding;
  std::shared_future<void> released = release.get_future().share();
  EventLoop::Instance().Post([released, &holding] {
    holding.set_value();
    released.wait();
  });
  holding.get_future().wait();
  return release;
}

// The inodes of every folder the process's inotify instances (but `except`) watch, as the
// kernel says.
std::set<ino_t> WatchedInodes(int except) {
  std::set<ino_t> inodes;
  for (const auto& link : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(link.path(), error).string() != "anon_inode:inotify") continue;
    if (link.path().filename() == std::to_string(except)) continue;
    std::ifstream info("/proc/self/fdinfo/" + link.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      const size_t at = line.find(" ino:");
      if (line.rfind("inotify ", 0) == 0 && at != std::string::npos) {
        inodes.insert(std::stoull(line.substr(at + 5), nullptr, 16));
      }
    }
  }
  return inodes;
}

// A folder renamed away and replaced by a link: what was pending for it (a subfolder made
// just before) must not be walked or watched through the link, whichever folder on the
// way was swapped, and nothing in the link's target is a result.
TEST_F(LiveQueryTest, AFolderSwappedForALinkIsNeverFollowed) {
  // What the pending folder's path leads to through a link at either place.
  const fs::path outside = base_ / "outside";
  fs::create_directories(outside / "n" / "deeper");
  fs::create_directories(outside / "sub" / "n" / "deeper");
  fs::create_directories(docs_ / "sub");
  Start({});
  const struct {
    fs::path made;     // a folder made while the dispatcher is held
    fs::path swapped;  // then renamed away and replaced by a link to `outside`
  } cases[] = {
      {docs_ / "sub" / "n", docs_ / "sub"},  // the folder whose event is pending
      {docs_ / "sub" / "n", docs_},          // a folder further up
  };
  // The test's own watch on the folders outside: the query must never even open one.
  const int spy = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(spy, 0);
  for (const fs::path& folder : {outside, outside / "n", outside / "sub", outside / "sub" / "n"}) {
    ASSERT_GE(inotify_add_watch(spy, folder.c_str(), IN_OPEN), 0);
  }
  int expected = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.swapped);
    std::promise<void> release = HoldDispatcher();
    fs::create_directory(c.made);
    fs::rename(c.swapped, c.swapped.string() + ".away");
    fs::create_directory_symlink(outside, c.swapped);
    release.set_value();
    ExpectNotices(++expected, "the changes inside Documents, once");
    std::set<ino_t> watched;
    OnDispatcher([&] { watched = WatchedInodes(spy); });
    for (const fs::path& folder : {outside, outside / "n", outside / "n" / "deeper", outside / "sub",
                                   outside / "sub" / "n", outside / "sub" / "n" / "deeper"}) {
      struct stat info {};
      ASSERT_EQ(stat(folder.c_str(), &info), 0);
      EXPECT_EQ(watched.count(info.st_ino), 0u) << folder << " is watched";
    }
    alignas(inotify_event) char events[4096];
    EXPECT_LT(read(spy, events, sizeof events), 0) << "a folder outside was opened";
    Touch(outside / "n" / "deeper" / "f.txt");
    Touch(outside / "sub" / "n" / "deeper" / "f.txt");
    ExpectNotices(expected, "nothing in the link's target is a result");
    // Put things back for the next case, in one batch.
    release = HoldDispatcher();
    fs::remove(c.swapped);
    fs::rename(c.swapped.string() + ".away", c.swapped);
    fs::remove_all(c.made);
    release.set_value();
    ExpectNotices(++expected, "the folder back in place");
  }
  close(spy);
}

// The window opens with the first change and closes on its own: a steady stream of
// changes, each well inside the window of the one before, is still reported while it
// goes on (a window that restarted with each change would wait for the stream to end).
TEST_F(LiveQueryTest, AStreamOfChangesIsReportedWhileItGoesOn) {
  Start({});
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (int i = 0; notices_.load() < 3 && std::chrono::steady_clock::now() < deadline; ++i) {
    Touch(docs_ / "a.txt", std::to_string(i));
    std::this_thread::sleep_for(20ms);  // the stream's pace, not a wait for readiness
  }
  EXPECT_GE(notices_.load(), 3) << "two windows closed while the changes went on";
}

TEST_F(LiveQueryTest, AnOverflowedQueueGathersAgainSoFoldersMadeMeanwhileAreWatched) {
  Start({});
  // Hold the dispatcher thread so the kernel's queue fills up.
  std::promise<void> release = HoldDispatcher();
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
  // Gathering again walks and watches over 16,384 folders: slow under sanitizers on a busy machine.
  ExpectNotices(2, "one update for the overflow, then quiet", 60s);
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
  // Sync state lives in attributes: neither the content nor the size changes.
  const fs::path synced = docs_ / "sub" / "deeper" / "new.txt";
  ASSERT_EQ(lsetxattr(synced.c_str(), "user.cloud.uploaded", "1", 1, 0), 0) << strerror(errno);
  ExpectNotices(4, "a sync-state change in the unwatched part");
  Touch(docs_ / "watched.txt");
  ExpectNotices(5, "the watched part as before");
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
