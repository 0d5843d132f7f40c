// The folder walks of list, copy and remove on a tree deeper than a small stack could
// hold one call per level, and than a low descriptor limit could hold one folder per level.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/file_operations.h"
#include "platform/linux/walk.h"

namespace orvo::platform::linux_impl {
namespace {

constexpr int kDepth = 5000;

// Runs `body` on a thread with a 512 KiB stack while at most 64 descriptors may be open.
void RunConstrained(const std::function<void()>& body) {
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &previous), 0);
  rlimit low = previous;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 512 * 1024);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  setrlimit(RLIMIT_NOFILE, &previous);
}

class DeepTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Memory-backed where there is one: a disc takes long to delete thousands of levels.
    char shm[] = "/dev/shm/orvo-walk-test-XXXXXX";
    char tmp[] = "/tmp/orvo-walk-test-XXXXXX";
    const char* made = mkdtemp(shm);
    if (made == nullptr) made = mkdtemp(tmp);
    ASSERT_NE(made, nullptr);
    dir_ = made;
    top_ = dir_ + "/deep";
    // Each level is made inside the last one's descriptor: the whole path is too long.
    ASSERT_EQ(mkdir(top_.c_str(), 0700), 0);
    int fd = open(top_.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < kDepth; ++i) {
      ASSERT_EQ(mkdirat(fd, "d", 0700), 0);
      int child = openat(fd, "d", O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = child;
    }
    close(openat(fd, "leaf", O_WRONLY | O_CREAT, 0600));
    close(fd);
    below_.reserve(2 * kDepth + 5);
    for (int i = 0; i < kDepth; ++i) below_ += "/d";
    below_ += "/leaf";
  }
  void TearDown() override {
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  std::vector<std::string> Walked(const std::string& dir) {
    std::vector<std::string> paths;
    WalkTree(dir, [&](WalkItem&& item) { paths.push_back(std::move(item.path)); });
    return paths;
  }
  std::string dir_;
  std::string top_;
  std::string below_;
};

TEST_F(DeepTreeTest, WalkCopyAndRemoveNeedNeitherDeepStackNorManyDescriptors) {
  const std::string copy = dir_ + "/copy";
  RunConstrained([&] {
    EXPECT_EQ(Walked(top_), std::vector<std::string>{top_ + below_});
    FileDescriptor made;
    Outcome copied = CopyItem(top_, copy, made);
    EXPECT_TRUE(copied.ok) << (copied.error ? copied.error->description : "");
    EXPECT_EQ(Walked(copy), std::vector<std::string>{copy + below_});
    EXPECT_TRUE(RemoveItem(copy).ok);
    EXPECT_TRUE(RemoveItem(top_).ok);
  });
  EXPECT_FALSE(ItemExists(copy));
  EXPECT_FALSE(ItemExists(top_));
}

TEST(FolderStack, AFolderMovedAwayDuringTheWalkIsNotMistakenForWhereItWas) {
  char pattern[] = "/tmp/orvo-walk-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  auto makeFile = [](const std::string& path) { close(open(path.c_str(), O_WRONLY | O_CREAT, 0600)); };
  // top/d/d/.../d (40 levels) with "leaf" at the bottom. Level 9 also holds files x0..x49,
  // some of which the walk reaches after its "d"; "elsewhere" holds folders of those names.
  ASSERT_EQ(mkdir((dir + "/elsewhere").c_str(), 0700), 0);
  std::string deepest = dir + "/top";
  std::string moved;
  ASSERT_EQ(mkdir(deepest.c_str(), 0700), 0);
  for (int i = 1; i <= 40; ++i) {
    deepest += "/d";
    ASSERT_EQ(mkdir(deepest.c_str(), 0700), 0);
    if (i == 9) {
      for (int x = 0; x < 50; ++x) {
        const std::string name = "/x" + std::to_string(x);
        makeFile(deepest + name);
        ASSERT_EQ(mkdir((dir + "/elsewhere" + name).c_str(), 0700), 0);
        makeFile(dir + "/elsewhere" + name + "/outside");
      }
    }
    if (i == 10) moved = deepest;  // far enough up that its parent's descriptor was closed
  }
  makeFile(deepest + "/leaf");

  std::vector<std::string> paths;
  WalkTree(dir + "/top", [&](WalkItem&& item) {
    // At the bottom, level 10 goes into "elsewhere": coming back up from it through ".."
    // lands there, not in level 9, unless the folder found is checked.
    if (item.path == deepest + "/leaf") {
      ASSERT_EQ(rename(moved.c_str(), (dir + "/elsewhere/moved").c_str()), 0);
    }
    paths.push_back(std::move(item.path));
  });
  EXPECT_NE(std::find(paths.begin(), paths.end(), deepest + "/leaf"), paths.end());
  for (const std::string& path : paths) {
    EXPECT_FALSE(path.ends_with("/outside")) << path;
  }
  ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
}  // namespace orvo::platform::linux_impl
