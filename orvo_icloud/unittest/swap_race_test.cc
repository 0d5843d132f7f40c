// Another process swaps an item for a link to a folder outside while the addon works on
// it: nothing outside may change, whatever moment the swap lands on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/linux/file_operations.h"

namespace orvo::platform::linux_impl {
namespace {

namespace fs = std::filesystem;

class SwapRace : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvo-swap-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    outside_ = base_ / "outside";
    fs::create_directory(outside_);
    std::ofstream(outside_ / "keep") << "keep";
    // Read-only, so a mode change meant for a read-only folder inside would show.
    chmod(outside_.c_str(), 0555);
  }
  void TearDown() override {
    chmod(outside_.c_str(), 0755);
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // Until stopped, exchanges `a` and `b` in one step each time (one is the item, the
  // other a link to the outside folder).
  void SwapWhile(const fs::path& a, const fs::path& b, const std::function<void()>& work) {
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
          std::this_thread::yield();  // one of them is gone: the work finished with it
        }
      }
    });
    work();
    stop = true;
    swapper.join();
  }

  static void RemoveTree(const fs::path& tree) {
    std::error_code ignored;
    chmod(tree.c_str(), 0700);
    for (fs::recursive_directory_iterator it(tree, ignored), end; it != end; it.increment(ignored)) {
      if (it->is_directory() && !it->is_symlink()) chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(tree, ignored);
  }

  void ExpectOutsideUntouched() {
    struct stat info {};
    ASSERT_EQ(lstat(outside_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0555u) << "the outside folder's mode changed";
    EXPECT_TRUE(fs::exists(outside_ / "keep")) << "something outside was deleted";
  }

  fs::path base_;
  fs::path outside_;
};

// A read-only folder of ours is made writable before it is emptied; that change must
// land on the folder itself, never on what a link swapped into its place points to.
TEST_F(SwapRace, RemovingAReadOnlyFolderNeverChangesAFolderALinkLeadsTo) {
  struct Case {
    const char* swapped;  // which folder is exchanged with the link, below the removed one
    const char* partner;
  } cases[] = {{"victim", "decoy"}, {"victim/sub", "victim/decoy"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.swapped);
    for (int round = 0; round < 300 && !HasFailure(); ++round) {
      const fs::path tree = base_ / "tree";
      fs::create_directories(tree / "victim" / "sub" / "deeper");
      std::ofstream(tree / "victim" / "sub" / "f") << "f";
      fs::create_directory_symlink(outside_, tree / c.partner);
      chmod((tree / "victim" / "sub" / "deeper").c_str(), 0500);
      chmod((tree / "victim" / "sub").c_str(), 0500);
      chmod((tree / "victim").c_str(), 0500);
      SwapWhile(tree / c.swapped, tree / c.partner, [&] { RemoveItem((tree / "victim").string()); });
      ExpectOutsideUntouched();
      RemoveTree(tree);  // whatever the removal left (it may have met the link at the name)
    }
  }
}

// A copy over an existing folder gives the new folder the old one's mode; the mode must
// land on the staged copy only, even when a link is swapped into the staging name.
TEST_F(SwapRace, ReplacingAFolderNeverChangesAFolderALinkLeadsTo) {
  for (int round = 0; round < 300 && !HasFailure(); ++round) {
    const fs::path tree = base_ / "tree";
    fs::create_directories(tree / "old");
    chmod((tree / "old").c_str(), 0700);
    fs::create_directories(tree / "staged");
    chmod((tree / "staged").c_str(), 0555);
    fs::create_directory_symlink(outside_, tree / "decoy");
    SwapWhile(tree / "staged", tree / "decoy",
              [&] { ReplaceItem((tree / "old").string(), (tree / "staged").string()); });
    ExpectOutsideUntouched();
    RemoveTree(tree);
  }
}

}  // namespace
}  // namespace orvo::platform::linux_impl
