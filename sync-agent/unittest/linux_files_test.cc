// The Linux cloud folder on a real temporary folder: what the walk reports, attributes,
// eviction, setting aside and restoring, the account file, all under the lock protocol.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "orvo_icloud/platform/linux/coordination.h"
#include "platform/linux/linux_cloud_files.h"

namespace orvo::sync {
namespace {

namespace fs = std::filesystem;

class LinuxFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvo-sync-agent-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base = pattern;
    setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (base + "/run").c_str(), 1);
    fs::create_directories(base + "/run");
    folder = base + "/data/CloudDocuments/docs";
    fs::create_directories(folder + "/Documents");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
  void Put(const std::string& name, const std::string& bytes) {
    fs::create_directories(fs::path(folder + "/" + name).parent_path());
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
  }
  std::optional<std::string> Attribute(const std::string& path, const char* name) {
    char buffer[64];
    ssize_t n = lgetxattr(path.c_str(), name, buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }
  std::string Read(const std::string& name) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string base, folder;
  LinuxCloudFiles files{"/nonexistent/state.json"};
};

TEST_F(LinuxFilesTest, WalkReportsFilesAndPlaceholdersButNoProtocolOrSyncthingFiles) {
  for (const char* name : {"Documents/a.txt", "Documents/.b.txt.icloud", "Documents/.c.orvo-tmp",
                           "Documents/.d.orvo-pending", "Documents/.e.orvo-copy", ".stignore", ".stfolder/x",
                           "Documents/.syncthing.f.tmp", "Documents/sub/g"}) {
    Put(name, "x");
  }
  symlink("a.txt", (folder + "/Documents/link").c_str());
  std::map<std::string, bool> seen;
  for (const DiskFile& file : files.Walk(folder)) seen[file.name] = file.placeholder;
  EXPECT_EQ(seen, (std::map<std::string, bool>{{"Documents/a.txt", false}, {"Documents/b.txt", true},
                                               {"Documents/sub/g", false}}));
  EXPECT_EQ(files.AsideNames(folder), std::vector<std::string>{"Documents/d"});
}

TEST_F(LinuxFilesTest, AttributesGoOnlyOnTheFileThatWasLookedAt) {
  Put("Documents/a.txt", "one");
  DiskFile seen = *files.Stat(folder, "Documents/a.txt");
  ASSERT_TRUE(files.Apply(folder, seen, SyncState{"downloaded", true, 640, false}).ok());
  const std::string path = folder + "/Documents/a.txt";
  EXPECT_EQ(Attribute(path, "user.cloud.status"), "downloaded");
  EXPECT_EQ(Attribute(path, "user.cloud.uploaded"), "1");
  EXPECT_EQ(Attribute(path, "user.cloud.upload-error"), "640");
  ASSERT_TRUE(files.Apply(folder, seen, SyncState{}).ok());
  EXPECT_FALSE(Attribute(path, "user.cloud.status"));
  EXPECT_FALSE(Attribute(path, "user.cloud.uploaded"));

  // Replaced meanwhile (a new inode, as the addon's writes make): left alone.
  fs::remove(path);
  Put("Documents/a.txt", "two");
  ASSERT_TRUE(files.Apply(folder, seen, SyncState{std::nullopt, true, std::nullopt, false}).ok());
  EXPECT_FALSE(Attribute(path, "user.cloud.uploaded"));
}

TEST_F(LinuxFilesTest, EvictionWaitsForAReaderAndLeavesOnlyThePlaceholder) {
  Put("Documents/a.txt", "content");
  const std::string path = folder + "/Documents/a.txt";
  DiskFile seen = *files.Stat(folder, "Documents/a.txt");
  std::atomic<bool> release{false}, reading{false}, ranInside{false};
  std::thread reader([&] {
    platform::linux_impl::WithLocks({{path, false}}, [&] {
      reading = true;
      while (!release) std::this_thread::yield();
    });
  });
  while (!reading) std::this_thread::yield();
  Status evicted;
  std::thread evictor([&] { evicted = files.Evict(folder, seen, [&] { ranInside = true; return Status::Ok(); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a negative check: nothing may happen yet
  EXPECT_FALSE(ranInside);
  EXPECT_TRUE(fs::exists(path));
  release = true;
  reader.join();
  evictor.join();
  ASSERT_TRUE(evicted.ok()) << evicted.error;
  EXPECT_TRUE(ranInside);
  EXPECT_FALSE(fs::exists(path));
  const std::string placeholder = folder + "/Documents/.a.txt.icloud";
  EXPECT_EQ(fs::file_size(placeholder), 0u);
  EXPECT_EQ(Attribute(placeholder, "user.cloud.status"), "not-downloaded");

  // A step that fails inside (Syncthing never took the line up) deletes nothing.
  Put("Documents/b.txt", "b");
  DiskFile b = *files.Stat(folder, "Documents/b.txt");
  EXPECT_FALSE(files.Evict(folder, b, [] { return Status::Fail("no"); }).ok());
  EXPECT_EQ(Read("Documents/b.txt"), "b");
  EXPECT_FALSE(fs::exists(folder + "/Documents/.b.txt.icloud"));
}

TEST_F(LinuxFilesTest, AsideFilesComeBackOrGoWhenTheirBytesAreThere) {
  struct Case {
    const char* what;
    std::string fetched;  // what Syncthing put at the path meanwhile
    std::string result;
  } cases[] = {{"a new write replaces the fetched version", "old", "new"},
               {"the same bytes are dropped", "new", "new"},
               {"nothing fetched: the write comes back", "", "new"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("Documents/a.txt", "new");
    bool moved = false;
    ASSERT_TRUE(files.SetAside(folder, *files.Stat(folder, "Documents/a.txt"), [] { return true; }, &moved).ok());
    ASSERT_TRUE(moved);
    EXPECT_FALSE(fs::exists(folder + "/Documents/a.txt"));
    EXPECT_TRUE(files.StatPlaceholder(folder, "Documents/a.txt"));
    ASSERT_TRUE(files.StatAside(folder, "Documents/a.txt"));
    if (!c.fetched.empty()) Put("Documents/a.txt", c.fetched);
    bool dropped = false;
    ASSERT_TRUE(files.Restore(folder, "Documents/a.txt", files.Stat(folder, "Documents/a.txt"), &dropped).ok());
    EXPECT_EQ(dropped, c.fetched == c.result);
    EXPECT_EQ(Read("Documents/a.txt"), c.result);
    EXPECT_FALSE(files.StatAside(folder, "Documents/a.txt"));
    EXPECT_FALSE(fs::exists(folder + "/Documents/.a.txt.icloud"));
    fs::remove(folder + "/Documents/a.txt");
  }
  // Syncthing brought another version after the agent looked: the write never goes over
  // it, and waits for the next look.
  Put("Documents/a.txt", "mine");
  bool moved2 = false;
  ASSERT_TRUE(files.SetAside(folder, *files.Stat(folder, "Documents/a.txt"), [] { return true; }, &moved2).ok());
  Put("Documents/a.txt", "looked at");
  const DiskFile lookedAt = *files.Stat(folder, "Documents/a.txt");
  fs::remove(folder + "/Documents/a.txt");
  Put("Documents/a.txt", "newer, arrived meanwhile");
  bool dropped = false;
  EXPECT_FALSE(files.Restore(folder, "Documents/a.txt", lookedAt, &dropped).ok());
  EXPECT_FALSE(files.Restore(folder, "Documents/a.txt", std::nullopt, &dropped).ok());
  EXPECT_EQ(Read("Documents/a.txt"), "newer, arrived meanwhile");
  EXPECT_TRUE(files.StatAside(folder, "Documents/a.txt"));
  fs::remove(folder + "/Documents/a.txt");
  fs::remove(folder + "/Documents/.a.txt.orvo-pending");

  // No longer evicted: never set aside (a missing file Syncthing does not ignore is a deletion).
  Put("Documents/b.txt", "b");
  bool moved = true;
  ASSERT_TRUE(files.SetAside(folder, *files.Stat(folder, "Documents/b.txt"), [] { return false; }, &moved).ok());
  EXPECT_FALSE(moved);
  EXPECT_EQ(Read("Documents/b.txt"), "b");
}

TEST_F(LinuxFilesTest, AnAsideFileKeptAsACopyNeverReplacesAFile) {
  const std::string copy = "Documents/a.sync-conflict-20260102-030405-ABCDEFG.txt";
  Put("Documents/a.txt", "my words");
  bool moved = false;
  ASSERT_TRUE(files.SetAside(folder, *files.Stat(folder, "Documents/a.txt"), [] { return true; }, &moved).ok());
  ASSERT_TRUE(moved);
  Put("Documents/a.txt", "newer version");  // fetched meanwhile
  const DiskFile fetched = *files.Stat(folder, "Documents/a.txt");
  Put(copy, "a copy already there");
  bool dropped = true;
  EXPECT_FALSE(files.KeepAsideAs(folder, "Documents/a.txt", copy, fetched, &dropped).ok());
  EXPECT_EQ(Read(copy), "a copy already there");
  EXPECT_TRUE(files.StatAside(folder, "Documents/a.txt"));  // still waits, nothing lost

  fs::remove(folder + "/" + copy);
  ASSERT_TRUE(files.KeepAsideAs(folder, "Documents/a.txt", copy, fetched, &dropped).ok());
  EXPECT_FALSE(dropped);
  EXPECT_EQ(Read(copy), "my words");
  EXPECT_EQ(Read("Documents/a.txt"), "newer version");
  EXPECT_FALSE(files.StatAside(folder, "Documents/a.txt"));
  EXPECT_FALSE(files.StatPlaceholder(folder, "Documents/a.txt"));
}

TEST_F(LinuxFilesTest, IdentityAndStateAreWrittenWhole) {
  ASSERT_TRUE(files.WriteIdentity("token").ok());
  EXPECT_EQ(files.ReadIdentity(), "token");
  EXPECT_FALSE(fs::exists(base + "/data/CloudDocuments/..identity.orvo-tmp"));
  ASSERT_TRUE(files.RemoveIdentity().ok());
  EXPECT_FALSE(files.ReadIdentity());
  ASSERT_TRUE(files.RemoveIdentity().ok());

  LinuxCloudFiles withState(base + "/state/orvo-sync-agent/state.json");
  EXPECT_FALSE(withState.LoadState());
  ASSERT_TRUE(withState.SaveState("{}").ok());
  EXPECT_EQ(withState.LoadState(), "{}");
}

}  // namespace
}  // namespace orvo::sync
