// The Linux layer's own decisions: errno mapping, the cloud layout and the lock protocol.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <atomic>
#include <mutex>
#include <condition_variable>
#include <chrono>
#include <thread>

#include "errors.h"
#include "platform/linux/cloud_layout.h"
#include "platform/linux/coordination.h"
#include "platform/linux/file_operations.h"
#include "platform/linux/posix_errors.h"
#include "platform/linux/removal_check.h"
#include "platform/platform.h"
#include "sync_trace.h"

namespace orvo::platform::linux_impl {
namespace {

// The same errno gives different Cocoa codes by action: EACCES gives 257 on read, 513 on write and
// 512 on a coordinated write. Yet each one classifies through CodeForError to the string in its
// row.
TEST(PosixErrors, MapsErrnoToCocoaErrorsThatClassifyAsTheOriginalDoes) {
  struct Case {
    Action action;
    int errnum;
    std::int64_t cocoa;
    const char* code;
  } cases[] = {
      {Action::kRead, ENOENT, 260, "not_found"},
      {Action::kRead, EACCES, 257, "io"},
      {Action::kRead, EISDIR, 256, "io"},
      {Action::kRead, EIO, 256, "io"},
      {Action::kWrite, ENOSPC, 640, "quota_exceeded"},
      {Action::kWrite, EDQUOT, 640, "quota_exceeded"},
      {Action::kWrite, EACCES, 513, "io"},
      {Action::kWrite, EROFS, 642, "io"},
      {Action::kWrite, ENOENT, 4, "not_found"},
      {Action::kCreateDirectory, EEXIST, 516, "io"},
      {Action::kRemove, ENOENT, 4, "not_found"},
      {Action::kRemove, EPERM, 513, "io"},
      {Action::kMove, EEXIST, 516, "io"},
      {Action::kDownload, ENOENT, 4, "not_found"},
      {Action::kCoordinateRead, ENOSPC, 256, "quota_exceeded"},
      {Action::kCoordinateWrite, EACCES, 512, "io"},
      {Action::kCoordinateWrite, ENOENT, 512, "io"},
  };
  // Each Cocoa error must wrap the POSIX error it came from, name the file in quotes and end with
  // a full stop.
  for (const Case& c : cases) {
    ErrorPtr error = ErrorFromErrno(c.action, c.errnum, "/docs/a.txt");
    SCOPED_TRACE(error->description);
    EXPECT_EQ(error->domain, kCocoaErrorDomain);
    EXPECT_EQ(error->code, c.cocoa);
    // The coordinated write with ENOENT is the one case with nothing underneath. It classifies as
    // io, though ENOENT under every other action gives not_found.
    if (c.errnum == ENOENT && c.action == Action::kCoordinateWrite) {
      EXPECT_EQ(error->underlying, nullptr) << "a missing lock folder is no missing item";
      EXPECT_EQ(CodeForError(error), c.code);
      continue;
    }
    ASSERT_NE(error->underlying, nullptr);
    EXPECT_EQ(error->underlying->domain, kPosixErrorDomain);
    EXPECT_EQ(error->underlying->code, c.errnum);
    EXPECT_NE(error->description.find("\"/docs/a.txt\""), std::string::npos) << "names the file";
    EXPECT_EQ(error->description.back(), '.');
    EXPECT_EQ(CodeForError(error), c.code);
  }
  // The wording follows the action: "folder" for CreateDirectory, "file" for reads and writes,
  // with the path always quoted.
  EXPECT_EQ(ErrorFromErrno(Action::kRead, ENOENT, "/d/x")->description,
            "The file \"/d/x\" couldn't be opened because there is no such file.");
  EXPECT_EQ(ErrorFromErrno(Action::kWrite, EACCES, "/d/x")->description,
            "You don't have permission to save the file \"/d/x\".");
  EXPECT_EQ(ErrorFromErrno(Action::kCreateDirectory, EACCES, "/d")->description,
            "You don't have permission to save the folder \"/d\".");
}

TEST(CloudLayout, ContainerIdsAreSingleSafeComponents) {
  // Empty, "." and "..", and anything containing a slash are refused, since each names something
  // other than one entry of the parent.
  for (const char* bad : {"", ".", "..", "a/b", "/abs", "../up"}) {
    EXPECT_FALSE(IsSafeComponent(bad)) << bad;
  }
  // Length given so the NUL is kept inside the string.
  EXPECT_FALSE(IsSafeComponent(std::string("a\0b", 3)));
  // Leading dots, three dots and non-ASCII bytes are ordinary names.
  for (const char* good : {"iCloud~com~orvo~desktop", ".hidden", "...", "\xc3\xa9t\xc3\xa9"}) {
    EXPECT_TRUE(IsSafeComponent(good)) << good;
  }
}

TEST(CloudLayout, DepthBelowRootIsLexicalAndCannotBeEscaped) {
  const std::string root = "/h/.local/share/CloudDocuments";
  // Components below the root are counted, so the root itself is 0 and root/app/x/y is 3.
  EXPECT_EQ(DepthBelowRoot(root, root), 0);
  EXPECT_EQ(DepthBelowRoot(root + "/app", root), 1);
  EXPECT_EQ(DepthBelowRoot(root + "/app/x/y", root), 3);
  // A sibling whose name merely starts with the root's text is not below it: the match must end at
  // a component boundary.
  EXPECT_EQ(DepthBelowRoot("/h/.local/share/CloudDocumentsX/app/f", root), std::nullopt);
  // Normalising applies both "..", reaching /h/.local/share/etc/passwd. That lies outside the
  // root, so no depth is given.
  EXPECT_EQ(DepthBelowRoot(NormalisedAbsolute(root + "/app/../../etc/passwd"), root), std::nullopt);
  // ".", the doubled slash, ".." together with the name before it, and the trailing slash all go.
  EXPECT_EQ(NormalisedAbsolute("/a/./b//c/../d/"), "/a/b/d");
}

// Reads the whole file as raw bytes.
std::string ContentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DurableWrite, FlushesTheNewFileBeforeItTakesTheNameAndTheFolderAfter) {
  char pattern[] = "/tmp/orvo-sync-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  // Made canonical because the /proc/self/fd links read below give resolved paths, and the folder
  // name must compare equal to them.
  const std::string dir = std::filesystem::canonical(pattern).string();
  const std::string target = dir + "/doc";
  std::ofstream(target) << "old";

  // Each flush, described with whether the target already showed the new content.
  std::vector<std::string> flushes;
  {
    // The callback is given each descriptor flushed during the write. Through fstat and its /proc
    // link, it records what kind of object was flushed and what it held.
    testing::SyncTrace trace([&](int fd) {
      struct stat info {};
      if (fstat(fd, &info) != 0) return;
      // The target is read at the moment of each flush, so every entry records whether the rename
      // had already happened.
      const std::string when = ContentOf(target) == "new" ? " after" : " before";
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      if (S_ISDIR(info.st_mode)) {
        flushes.push_back("folder " + std::filesystem::read_symlink(link).string() + when);
      } else if (S_ISREG(info.st_mode)) {
        // Opened anew: the writer's descriptor may be write-only.
        flushes.push_back("file " + ContentOf(link) + when);
      }
    });
    const std::uint8_t bytes[] = {'n', 'e', 'w'};
    Outcome written = Current().WriteDataAtomically(target, bytes);
    EXPECT_TRUE(written.ok);
  }
  // The trace has ended by here, so these checks see only what the write itself did.
  EXPECT_EQ(ContentOf(target), "new");
  EXPECT_THAT(flushes, ::testing::Contains("file new before"))
      << "the new content is on disc before it replaces the old";
  EXPECT_THAT(flushes, ::testing::Contains("folder " + dir + " after"))
      << "the folder is flushed once the new name is in it";
  std::filesystem::remove_all(dir);
}

// Six writers each make fifteen new names in one folder. Every write may return only once some
// folder flush that began with its name present has ended.
TEST(DurableWrite, ConcurrentWritersIntoOneFolderReturnOnlyOnceAFlushBegunAfterTheirRenameEnded) {
  char pattern[] = "/tmp/orvo-sync-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = std::filesystem::canonical(pattern).string();
  constexpr int kWriters = 6;
  constexpr int kRounds = 15;
  auto target = [&](int writer, int round) {
    return dir + "/w" + std::to_string(writer) + "-" + std::to_string(round);
  };
  // For each folder flush: the targets already in place when it began; filled in as the
  // flush begins and published once it has ended.
  std::mutex mutex;
  std::map<int, std::set<std::string>> beginning;  // by the flushing thread's id number
  // Names made durable by a folder flush: those listed at its start, added once it ends.
  std::set<std::string> covered;
  int folderFlushes = 0;
  auto isFolder = [](int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  };
  std::atomic<int> next{0};
  // A thread_local local is implicitly static, so the callbacks see each thread's own number
  // without capturing it. Writers take 1 to 6, so flushes on different threads keep separate
  // lists.
  thread_local int self = 0;
  std::vector<std::string> uncovered;
  {
    testing::SyncTrace trace(
        [&](int fd) {
          // Runs when a folder flush has ended, and publishes the list taken as that flush on this
          // thread began.
          if (!isFolder(fd)) return;
          std::lock_guard lock(mutex);
          ++folderFlushes;
          covered.insert(beginning[self].begin(), beginning[self].end());
        },
        [&](int fd) {
          if (!isFolder(fd)) return;
          std::set<std::string> present;
          for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            present.insert(entry.path().string());
          }
          std::lock_guard lock(mutex);
          beginning[self] = std::move(present);
        });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        self = ++next;
        for (int round = 0; round < kRounds; ++round) {
          const std::uint8_t bytes[] = {'x'};
          const std::string path = target(w, round);
          // Checked only after the write returns: its name must already be covered, and a failed
          // write counts as uncovered too.
          const bool ok = Current().WriteDataAtomically(path, bytes).ok;
          std::lock_guard lock(mutex);
          if (!ok || !covered.contains(path)) uncovered.push_back(path);
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
  }
  EXPECT_EQ(uncovered, std::vector<std::string>{}) << "returned before its rename was flushed";
  // Writers may share one flush, but never cause more than one flush per write.
  EXPECT_LE(folderFlushes, kWriters * kRounds);
  std::filesystem::remove_all(dir);
}

TEST(DurableWrite, AnItemPutUnderTheTemporaryNameMeanwhileIsNeitherPublishedNorDeleted) {
  char pattern[] = "/tmp/orvo-sync-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string target = dir + "/doc";
  const std::string temporary = dir + "/.doc.orvo-tmp";
  std::ofstream(target) << "old";
  // One pass tries to publish after the name is taken; the other drops the staged file
  // unpublished.
  for (bool publish : {true, false}) {
    {
      StagedFile staged;
      const std::uint8_t bytes[] = {'n', 'e', 'w'};
      ASSERT_TRUE(StageFile(target, bytes, staged).ok);
      ASSERT_EQ(staged.temporary, temporary);
      // Another program's item takes the name while the write is staged.
      ASSERT_EQ(rename(temporary.c_str(), (dir + "/aside").c_str()), 0);
      std::ofstream(temporary) << "someone else's";
      if (publish) {
        // Publishing must see that the temporary name holds another file and refuse, rather than
        // rename that file over the target.
        EXPECT_FALSE(PublishStagedFile(staged).ok);
      }
    }  // an unpublished staged file goes with its own file only
    // Either way the target keeps its old content, and the stranger's file outlives the staged
    // object.
    EXPECT_EQ(ContentOf(target), "old") << publish;
    EXPECT_EQ(ContentOf(temporary), "someone else's") << publish;
    // Cleared so the next pass stages onto a free name.
    std::filesystem::remove(temporary);
  }
  std::filesystem::remove_all(dir);
}

TEST(StagedCopy, AnItemPutUnderTheStagingNameMeanwhileIsNeitherPutInPlaceNorDeleted) {
  char pattern[] = "/tmp/orvo-sync-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string target = dir + "/doc";
  const std::string staging = dir + "/.doc.orvo-copy";
  const std::string file = dir + "/file";
  const std::string folder = dir + "/folder";
  std::ofstream(file) << "copied";
  std::filesystem::create_directory(folder);
  std::ofstream(folder + "/inside") << "copied";
  Platform& system = Current();
  // A copy of a file and of a folder, onto a new name (moved) and over an old item
  // (replaced), as copyFile's coordinated step makes them.
  for (const std::string& source : {file, folder}) {
    for (bool replacing : {false, true}) {
      SCOPED_TRACE(source + (replacing ? " replacing" : " moving"));
      if (replacing) std::ofstream(target) << "old";
      // Copies onto the staging name, as copyFile's step does before it moves or replaces.
      ASSERT_TRUE(system.Copy(source, staging).ok);
      // Another program moves the staged copy aside and puts an item of its own there.
      ASSERT_EQ(rename(staging.c_str(), (dir + "/aside").c_str()), 0);
      std::ofstream(staging) << "someone else's";
      // Move or Replace from the staging name must refuse the item now there, since it is not the
      // copy that was made.
      EXPECT_FALSE((replacing ? system.Replace(target, staging) : system.Move(staging, target)).ok);
      system.Remove(staging);  // as a copy whose step failed does
      EXPECT_EQ(ContentOf(staging), "someone else's");
      if (replacing) {
        EXPECT_EQ(ContentOf(target), "old");
      } else {
        EXPECT_FALSE(std::filesystem::exists(target));
      }
      std::filesystem::remove(staging);
      // remove_all is needed because the copy moved aside is a folder when the source is one.
      std::filesystem::remove_all(dir + "/aside");
      // Left alone, the staged copy is put in place, or goes when the step fails.
      ASSERT_TRUE(system.Copy(source, staging).ok);
      EXPECT_TRUE((replacing ? system.Replace(target, staging) : system.Move(staging, target)).ok);
      EXPECT_FALSE(std::filesystem::exists(staging));
      ASSERT_TRUE(system.Copy(source, staging).ok);
      EXPECT_TRUE(system.Remove(staging).ok);
      EXPECT_FALSE(std::filesystem::exists(staging));
      // Removed so the moving pass finds no target and the replacing pass writes "old" afresh.
      std::filesystem::remove_all(target);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(DurableWrite, AFolderThatCannotBeOpenedIsMadeToLastThroughItsFileSystem) {
  // Only a user other than root is kept out of a folder it may write to but not read: the
  // write runs in a child that becomes one.
  char pattern[] = "/tmp/orvo-sync-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string folder = dir + "/write-only";
  // A uid from 40000 to 59999, taken from the process id.
  const uid_t user = 40000 + getpid() % 20000;
  // mkdtemp made the folder 0700; 0755 lets the other user pass into it.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  // 0300 gives the owner write and search but not read, so the folder cannot be opened read-only
  // for a flush of its own.
  ASSERT_EQ(mkdir(folder.c_str(), 0300), 0);
  // Giving the folder to another uid needs privilege. Since a privileged process could open the
  // folder anyway, the child below gives that privilege up.
  ASSERT_EQ(chown(folder.c_str(), user, user), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first because once the uid is dropped, the group can no longer be changed.
    // Exit codes 2, 3 and 4 mark setup failures, apart from the verdicts 0 and 1.
    if (setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0) _exit(2);
    if (open(folder.c_str(), O_RDONLY | O_DIRECTORY) >= 0) _exit(3);  // not kept out after all
    // Flushes are counted by device and inode, which fstat gives for any descriptor. The two stats
    // below find the entries for the folder and the new file.
    std::map<std::pair<dev_t, ino_t>, int> flushed;
    bool written = false;
    {
      testing::SyncTrace trace([&](int fd) {
        struct stat info {};
        if (fstat(fd, &info) == 0) ++flushed[{info.st_dev, info.st_ino}];
      });
      const std::uint8_t bytes[] = {'n', 'e', 'w'};
      written = WriteFileAtomically(folder + "/doc", bytes).ok;
    }
    // A flush of the folder itself, or a second one of the new file (its data's, then its
    // file system's after the rename).
    struct stat doc {};
    struct stat place {};
    if (!written || stat((folder + "/doc").c_str(), &doc) != 0 || stat(folder.c_str(), &place) != 0) _exit(4);
    const int folderFlushes = flushed[{place.st_dev, place.st_ino}];
    const int fileFlushes = flushed[{doc.st_dev, doc.st_ino}];
    // A flush of the folder, or a second flush of the file, counts as making the rename last.
    if (folderFlushes > 0 || fileFlushes > 1) _exit(0);
    // The two operator[] lookups above have inserted both keys, so the size minus two counts the
    // other objects flushed.
    fprintf(stderr, "flushes: folder %d, file %d, others %zu\n", folderFlushes, fileFlushes, flushed.size() - 2);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Only exit 0 passes; any other status, including death by a signal, fails.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the write fulfilled without a flush that makes its rename last (" << status << ")";
  std::filesystem::remove_all(dir);
}

class LockProtocolTest : public ::testing::Test {
 protected:
  // Points XDG_RUNTIME_DIR at a fresh folder so the lock folder is made inside it. TearDown
  // restores the previous value, or unsets it when there was none.
  void SetUp() override {
    char pattern[] = "/tmp/orvo-lock-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    if (previous) previous_ = previous;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (previous_) {
      setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    std::filesystem::remove_all(dir_);
  }
  // Whether another participant (a description of its own) could take this lock now.
  bool Available(const std::string& item, short type) {
    // A new open file description counts as a separate owner for OFD locks, even in this process,
    // so the probe sees locks WithLocks holds on other threads or callers.
    int fd = open((dir_ + "/orvo-coordination/" + kLockFileName).c_str(), O_RDWR | O_CLOEXEC);
    // No lock file yet means nothing can be held.
    if (fd < 0) return true;
    struct flock probe {};
    probe.l_type = type;
    probe.l_whence = SEEK_SET;
    // Each item owns four bytes. Its lock is the byte at offset 1; WriterWaiting below probes
    // offset 0, the gate.
    probe.l_start = static_cast<off_t>(4 * LockSlot(item) + 1);
    probe.l_len = 1;
    // F_OFD_GETLK rewrites l_type to F_UNLCK when nothing held would conflict.
    const bool available = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK;
    close(fd);
    return available;
  }
  std::string dir_;
  std::optional<std::string> previous_;
};

TEST_F(LockProtocolTest, ReadersShareWritersExcludeAndTheFolderIsPrivate) {
  bool ran = false;
  // a is read and b written: another reader may join a but no writer, and b admits not even a
  // reader.
  ErrorPtr error = WithLocks({{"/docs/a", false}, {"/docs/b", true}}, [&] {
    ran = true;
    EXPECT_TRUE(Available("/docs/a", F_RDLCK));
    EXPECT_FALSE(Available("/docs/a", F_WRLCK));
    EXPECT_FALSE(Available("/docs/b", F_RDLCK));
  });
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(Available("/docs/b", F_WRLCK)) << "released afterwards";
  struct stat info {};
  ASSERT_EQ(stat((dir_ + "/orvo-coordination").c_str(), &info), 0);
  // The lock folder is private to its owner.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(LockProtocolTest, ReadingAndWritingOneItemTakesOneExclusiveLock) {
  bool ran = false;
  // The same item spelt twice, once with "/.", is merged into one write lock, so the write does
  // not wait on its own read.
  ErrorPtr error = WithLocks({{"/docs/same", false}, {"/docs/./same", true}}, [&] {
    ran = true;
    EXPECT_FALSE(Available("/docs/same", F_RDLCK));
  });
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(ran) << "no self-deadlock";
}

TEST_F(LockProtocolTest, OppositeCopiesTakeLocksInOneOrderAndFinish) {
  std::atomic<int> done{0};
  auto copies = [&](const char* from, const char* to) {
    // The two threads name their locks in opposite orders. Only a single order of taking them lets
    // both finish instead of hanging.
    for (int i = 0; i < 200; ++i) {
      WithLocks({{from, false}, {to, true}}, [] { std::this_thread::yield(); });
    }
    ++done;
  };
  std::thread one(copies, "/docs/x", "/docs/y");
  std::thread two(copies, "/docs/y", "/docs/x");
  one.join();
  two.join();
  EXPECT_EQ(done, 2);
}

TEST_F(LockProtocolTest, FoldersAndWhatIsInsideThemNeverWaitOnEachOtherForGood) {
  // Removals of folders, copies out of and into them in both directions, and writes
  // inside, all at once: with one order over every lock, all of them finish.
  const std::vector<std::vector<LockRequest>> accesses = {
      {{"/docs", true}},
      {{"/docs/sub/a", false}, {"/other/b", true}},
      {{"/other/b", false}, {"/docs/sub/a", true}},
      {{"/docs/sub", false}, {"/other", true}},
      {{"/other/c", false}, {"/docs/sub", true}},
      {{"/docs/sub/deep/x", true}},
      {{"/other", true}},
  };
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  // Each thread repeats one access a hundred times; the test hangs if any two wait on each other
  // for good.
  for (const auto& access : accesses) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) WithLocks(access, [] { std::this_thread::yield(); });
      ++done;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(done, static_cast<int>(accesses.size()));
  std::vector<std::string> names;
  // Every one of these items shares the single lock file in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/orvo-coordination")) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{kLockFileName}) << "one lock file, whatever the use";
}

// Whether another participant holds the gate of `item`: a writer that asked for it.
bool WriterWaiting(const std::string& lockFile, const std::string& item) {
  // A lock file not yet made means no writer is waiting.
  int fd = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  // Offset 0 of the item's slot, the gate byte, one before the lock byte that Available probes.
  probe.l_start = static_cast<off_t>(4 * LockSlot(item));
  probe.l_len = 1;
  const bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_WRLCK;
  close(fd);
  return held;
}

// In both passes, a writer that is waiting must go before readers who ask after it, while the
// reader already inside finishes first.
TEST_F(LockProtocolTest, AWriterWaitsOnlyForTheReadersThatHeldTheLockWhenItAsked) {
  // For the item itself and for a folder the readers' items lie in.
  for (const char* written : {"/docs/item", "/docs"}) {
    // Every reader uses this item; only the writer's target changes between passes.
    const std::string item = "/docs/item";
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> order;
    bool releaseFirst = false;
    bool firstHolds = false;
    auto note = [&](const std::string& what) {
      std::lock_guard lock(mutex);
      order.push_back(what);
      changed.notify_all();
    };
    std::thread first([&] {
      // The first reader holds its read lock until told to let go, and notes itself only then.
      WithLocks({{item, false}}, [&] {
        std::unique_lock lock(mutex);
        firstHolds = true;
        changed.notify_all();
        changed.wait(lock, [&] { return releaseFirst; });
        order.push_back("first reader");
      });
    });
    {
      std::unique_lock lock(mutex);
      // The writer starts only once the first reader holds its lock.
      changed.wait(lock, [&] { return firstHolds; });
    }
    std::thread writer([&] { WithLocks({{written, true}}, [&] { note("writer"); }); });
    const std::string lockFile = dir_ + "/orvo-coordination/" + kLockFileName;
    // Polls every millisecond, up to 20000 times, for the writer to hold the gate.
    for (int i = 0; i < 20000 && !WriterWaiting(lockFile, written); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(WriterWaiting(lockFile, written)) << written;
    // Readers that come now wait behind the writer, though the first reader still reads.
    std::vector<std::thread> later;
    int asking = 0;
    for (int i = 0; i < 3; ++i) {
      later.emplace_back([&] {
        {
          std::lock_guard lock(mutex);
          // Counted just before each reader calls WithLocks, so all three later readers have
          // started, though not surely blocked, when the first is released.
          ++asking;
          changed.notify_all();
        }
        WithLocks({{item, false}}, [&] { note("later reader"); });
      });
    }
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return asking == 3; });
      releaseFirst = true;
      changed.notify_all();
    }
    first.join();
    writer.join();
    for (std::thread& thread : later) thread.join();
    // The writer comes before every later reader, though they asked while only a reader held the
    // item.
    EXPECT_EQ(order, (std::vector<std::string>{"first reader", "writer", "later reader",
                                               "later reader", "later reader"}))
        << written;
  }
}

// Without XDG_RUNTIME_DIR, XDG_CACHE_HOME or a home that exists, the locks go in
// /tmp/orvo-coordination-<euid>, which is made private and owned by this user.
TEST_F(LockProtocolTest, AUserWithoutAHomeLocksInAFolderOfItsOwnUnderTmp) {
  const std::string folder = "/tmp/orvo-coordination-" + std::to_string(geteuid());
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"}) {
    const char* value = std::getenv(name);
    saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    unsetenv(name);
  }
  // HOME points at a folder that does not exist, so nothing under it can hold the locks.
  setenv("HOME", (dir_ + "/no-such-home").c_str(), 1);
  bool ran = false;
  ErrorPtr error = WithLocks({{dir_ + "/f", true}}, [&] { ran = true; });
  // Restored before the checks, so an ASSERT failing below cannot leave the environment changed.
  for (const auto& [name, value] : saved) {
    value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(ran);
  struct stat info {};
  // lstat is used so that a link there would not pass as the folder.
  ASSERT_EQ(lstat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, geteuid());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/no-such-home")) << "no home is made";
}

TEST_F(LockProtocolTest, EverySpellingOfOneItemHasOneKey) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_ + "/real/sub");
  fs::create_directories(dir_ + "/other");
  fs::create_directory_symlink(dir_ + "/real/sub", dir_ + "/other/link");
  const std::string key = CoordinationKey(dir_ + "/real/f");
  // link points at real/sub, so ".." after it lands in real, not other: the link is resolved
  // before ".." applies.
  EXPECT_EQ(CoordinationKey(dir_ + "/other/link/../f"), key) << "\"..\" after a link";
  EXPECT_EQ(CoordinationKey(dir_ + "/real/./sub/../f"), key);
  // A link as the last component is not followed.
  EXPECT_NE(CoordinationKey(dir_ + "/other/link"), CoordinationKey(dir_ + "/real/sub"))
      << "a link is its own item";
  EXPECT_EQ(CoordinationKey(dir_ + "/other/link/.."), CoordinationKey(dir_ + "/real"));
  // Where a component is missing, ".." removes it by text alone.
  EXPECT_EQ(CoordinationKey(dir_ + "/missing/../x"), CoordinationKey(dir_ + "/x"));
}

TEST_F(LockProtocolTest, AnUnsafeLockFolderRefusesAccessWithoutRunningTheAccessor) {
  // The lock folder is a link to /tmp.
  ASSERT_EQ(symlink("/tmp", (dir_ + "/orvo-coordination").c_str()), 0);
  bool ran = false;
  ErrorPtr error = WithLocks({{"/docs/a", true}}, [&] { ran = true; });
  // The accessor must not run, and the refusal comes back as a Cocoa error naming the coordination
  // lock.
  EXPECT_FALSE(ran);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, kCocoaErrorDomain);
  EXPECT_NE(error->description.find("coordination lock"), std::string::npos);
}

TEST(RemovalCheck, MountPointsAndTheRootAreRefusedAndOwnReadOnlyFoldersAllowed) {
  // The answer is an errno value, or 0 when the item may be removed.
  EXPECT_EQ(CheckRemovable("/"), EBUSY);
  EXPECT_EQ(CheckRemovable("/proc"), EBUSY) << "a mount point";
  EXPECT_EQ(CheckRemovable("/no/such/item"), ENOENT);

  char pattern[] = "/tmp/orvo-removal-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  ASSERT_EQ(mkdir((dir + "/tree").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir + "/tree/closed").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir + "/tree/closed/inner").c_str(), 0700), 0);
  // Mode 0 shuts off the folder holding "inner". CheckRemovable still allows the tree, since its
  // owner may change that mode.
  ASSERT_EQ(chmod((dir + "/tree/closed").c_str(), 0), 0);
  EXPECT_EQ(CheckRemovable(dir + "/tree"), 0) << "own folders are made changeable";
  // RemoveItem then gets into the closed folder and removes the whole tree.
  EXPECT_TRUE(RemoveItem(dir + "/tree").ok);
  EXPECT_FALSE(ItemExists(dir + "/tree"));
  // Only the now empty temporary folder is left to remove.
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace orvo::platform::linux_impl
