// One writer at a time: the turn's lock file in a private folder, against a second
// run, a holder killed outright, and a folder or lock file that is not the user's alone.
#include "platform/write_turn.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace selection_helper {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A fresh folder from mkdtemp, which creates it owned by the running user with mode 0700. It is
// removed with everything in it when the test ends, so each case starts from an empty place.
struct PrivateFolder {
  PrivateFolder() {
    char pattern[] = "/tmp/write-turn-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~PrivateFolder() { fs::remove_all(path); }
  // The lock file's name inside the folder. The tests check its mode and plant links, a second
  // name and a FIFO at this path.
  std::string lock() const { return path + "/selection-helper.write-lock"; }
  std::string path;
};

// A deadline that lets the wait end at once: the turn is either free or not.
Clock::time_point now() { return Clock::now(); }
// A twenty-second deadline for waits that must end by themselves: the wait for a killed holder's
// lock, and the bad-place cases, where an answer that waited for the deadline would show the call
// blocked.
Clock::time_point soon() { return Clock::now() + std::chrono::seconds(20); }

TEST(WriteTurn, ASecondRunWaitsForTheFirstAndGetsTheTurnWhenItEnds) {
  PrivateFolder folder;
  // The turn lives as long as the optional holds it; reset() below ends it without leaving the
  // scope.
  std::optional<WriteTurn> first = takeWriteTurn(folder.path, now());
  ASSERT_EQ(first->state(), WriteTurnState::taken);
  EXPECT_EQ(takeWriteTurn(folder.path, now()).state(), WriteTurnState::busy);
  // Destroying the first WriteTurn gives up the turn, so the third attempt gets it even with a
  // deadline of now.
  first.reset();
  EXPECT_EQ(takeWriteTurn(folder.path, now()).state(), WriteTurnState::taken);
  // Only the owner's read and write bits may be set: the lock file is left as 0600, with nothing
  // for group or others.
  EXPECT_EQ(fs::status(folder.lock()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(WriteTurn, AHolderKilledOutrightLeavesTheTurnFree) {
  PrivateFolder folder;
  // The child writes 't' once it holds the turn, or 'x' if not. The parent's blocking read keeps
  // it from testing before the child has taken the turn.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    WriteTurn turn = takeWriteTurn(folder.path, now());
    const char state = turn.state() == WriteTurnState::taken ? 't' : 'x';
    (void)!write(ready[1], &state, 1);
    // The child holds the turn until SIGKILL arrives and never releases it itself; _exit is
    // reached only if a signal ends pause() and the child survives it.
    pause();
    _exit(0);
  }
  close(ready[1]);
  char state = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  close(ready[0]);
  EXPECT_EQ(state, 't');
  // While the child lives, a deadline of now gets busy at once.
  EXPECT_EQ(takeWriteTurn(folder.path, now()).state(), WriteTurnState::busy);
  kill(child, SIGKILL);
  // The wait ends as soon as the kernel drops the dead holder's lock.
  EXPECT_EQ(takeWriteTurn(folder.path, soon()).state(), WriteTurnState::taken);
  // Reaps the killed child.
  waitpid(child, nullptr, 0);
}

TEST(WriteTurn, NothingButTheUsersOwnFolderAndFileWillDo) {
  const struct {
    const char* what;
    // Each case spoils a fresh folder in one way and returns the folder to pass. Every case must
    // get noSafePlace, even with the long deadline.
    std::function<std::string(const PrivateFolder&)> arrange;  // returns the folder to use
  } cases[] = {
      {"no folder", [](const PrivateFolder&) { return std::string(); }},
      {"a relative folder", [](const PrivateFolder&) { return std::string("tmp"); }},
      {"a folder that does not exist", [](const PrivateFolder& f) { return f.path + "/none"; }},
      {"the folder is a link",
       [](const PrivateFolder& f) {
         // The link lies beside the folder, not in it, so remove_all of the folder leaves it
         // behind.
         fs::create_directory_symlink(f.path, f.path + ".link");
         return f.path + ".link";
       }},
      {"others may write into the folder",
       [](const PrivateFolder& f) {
         // Write permission for everyone on the folder.
         chmod(f.path.c_str(), 0777);
         return f.path;
       }},
      {"the lock file is a link to another file",
       [](const PrivateFolder& f) {
         fs::create_symlink(f.path + "/elsewhere", f.lock());
         return f.path;
       }},
      {"the lock file has a second name",
       [](const PrivateFolder& f) {
         // The lock file is made as 0600 first, so only its second name, a hard link count of two,
         // is wrong.
         close(open(f.lock().c_str(), O_CREAT | O_WRONLY, 0600));
         fs::create_hard_link(f.lock(), f.path + "/second");
         return f.path;
       }},
      {"others may write the lock file",
       [](const PrivateFolder& f) {
         close(open(f.lock().c_str(), O_CREAT | O_WRONLY, 0600));
         chmod(f.lock().c_str(), 0666);
         return f.path;
       }},
      {"the lock file is a FIFO (must not block)",
       [](const PrivateFolder& f) {
         // Opening a FIFO for writing blocks until a reader appears, so a call that opened it
         // plainly would hang.
         mkfifo(f.lock().c_str(), 0600);
         return f.path;
       }},
  };
  for (const auto& c : cases) {
    PrivateFolder folder;
    const std::string path = c.arrange(folder);
    EXPECT_EQ(takeWriteTurn(path, soon()).state(), WriteTurnState::noSafePlace) << c.what;
    // Removes the link made by the link case. For the other cases nothing is there, and
    // std::filesystem::remove then returns false without throwing.
    fs::remove(folder.path + ".link");
  }
}

}  // namespace
}  // namespace selection_helper
