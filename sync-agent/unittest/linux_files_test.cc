// The Linux cloud folder on a real temporary folder: what the walk reports, attributes,
// eviction, setting aside and restoring, the account file, all under the lock protocol.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <thread>

#include "orvo_icloud/platform/linux/coordination.h"
#include "platform/linux/linux_cloud_files.h"

namespace orvo::sync {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary tree holding a cloud folder with a Documents container, and the
// tree is deleted afterwards.
class LinuxFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X's in place, which is why the pattern is a writable array and not
    // a literal.
    char pattern[] = "/tmp/orvo-sync-agent-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base = pattern;
    // The data and runtime directories are pointed into the tree; the cloud folder below and the
    // identity file checked later are both built from this data directory.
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
    // The parent directories are made first, so a name such as "Documents/sub/g" can be written
    // directly.
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
  }
  std::optional<std::string> Attribute(const std::string& path, const char* name) {
    char buffer[64];
    // lgetxattr reads the attribute of the named path itself, never of a link's target. A value
    // that does not fit the 64 bytes fails like a missing one and answers nullopt.
    ssize_t n = lgetxattr(path.c_str(), name, buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }
  std::string Read(const std::string& name) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string base, folder;
  // The state path leads nowhere; the tests that check saved state make their own instance with a
  // real path.
  LinuxCloudFiles files{"/nonexistent/state.json"};
};

TEST_F(LinuxFilesTest, WalkReportsFilesAndPlaceholdersButNoProtocolOrSyncthingFiles) {
  // Protocol temporaries, Syncthing's own files and hidden documents are mixed together, so the
  // expected map below shows exactly which of them the walk reports.
  for (const char* name : {"Documents/a.txt", "Documents/.c.orvo-tmp", "Documents/.e.orvo-copy", ".stignore",
                           ".stfolder/x", ".stversions/y", "Documents/.syncthing.f.tmp", "Documents/sub/g",
                           ".stash.md", "Documents/.stignore", "Documents/.b.txt.icloud", "Documents/.d.orvo-pending"}) {
    Put(name, "x");
  }
  ASSERT_TRUE(files.MakePlaceholder(folder, "Documents/p.txt").ok());
  Put("Documents/q", "set aside");
  bool moved = false;
  // The predicate answers true, so the set-aside goes ahead and q is left as a placeholder with
  // its bytes set aside.
  ASSERT_TRUE(files.SetAside(folder, *files.Stat(folder, "Documents/q"), [] { return true; }, &moved).ok());
  // The link is missing from the expected map: the walk reports no symbolic link.
  symlink("a.txt", (folder + "/Documents/link").c_str());
  std::map<std::string, bool> seen;
  // Maps each reported name to whether the walk saw a placeholder, so a wrong name and a wrong
  // kind both fail the comparison.
  for (const DiskFile& file : files.Walk(folder)) seen[file.name] = file.placeholder;
  // Hidden names the agent did not make are documents like any other; Syncthing's own
  // files are known by their exact names, so ".stash.md" is a document too.
  EXPECT_EQ(seen, (std::map<std::string, bool>{{"Documents/a.txt", false},
                                               {"Documents/.b.txt.icloud", false},
                                               {"Documents/.d.orvo-pending", false},
                                               {"Documents/p.txt", true},
                                               {"Documents/q", true},
                                               {"Documents/sub/g", false},
                                               {"Documents/.stignore", false},
                                               {".stash.md", false}}));
  // The set-aside file is reported under the document's own name, not under its hidden file name.
  EXPECT_EQ(files.AsideNames(folder), std::vector<std::string>{"Documents/q"});
}

TEST_F(LinuxFilesTest, FilesOfTheUserUnderTheAgentsHiddenNamesAreNeverTakenForItsOwn) {
  Put("Documents/y", "synced y");
  Put("Documents/.y.icloud", "the user's own");
  Put("Documents/x", "synced x");
  Put("Documents/.x.orvo-pending", "the user's own too");
  Put("Documents/.z.icloud", "and this");
  // A copy of one of the agent's placeholders, attributes and all, is not one either.
  ASSERT_TRUE(files.MakePlaceholder(folder, "Documents/w").ok());
  // copy_file copies the bytes without the extended attributes, while the cp -a below keeps them;
  // neither copy is taken for a placeholder the agent made.
  fs::copy_file(folder + "/Documents/.w.icloud", folder + "/Documents/.v.icloud");
  ASSERT_EQ(system(("cp -a " + folder + "/Documents/.w.icloud " + folder + "/Documents/.u.icloud").c_str()), 0);

  EXPECT_FALSE(files.StatPlaceholder(folder, "Documents/y"));
  EXPECT_FALSE(files.StatPlaceholder(folder, "Documents/u"));
  // Reported as done, yet the user's ".y.icloud" is left in place, as the Read below checks.
  EXPECT_TRUE(files.RemovePlaceholder(folder, "Documents/y", true).ok());
  EXPECT_TRUE(files.RemovePlaceholder(folder, "Documents/u", false).ok());
  EXPECT_EQ(Read("Documents/.y.icloud"), "the user's own");
  EXPECT_TRUE(fs::exists(folder + "/Documents/.u.icloud"));

  EXPECT_FALSE(files.StatAside(folder, "Documents/x"));
  bool dropped = false;
  // Nothing was set aside for x, so the restore succeeds and leaves both the file and the user's
  // ".x.orvo-pending" untouched.
  EXPECT_TRUE(files.Restore(folder, "Documents/x", files.Stat(folder, "Documents/x"), &dropped).ok());
  EXPECT_EQ(Read("Documents/x"), "synced x");
  EXPECT_EQ(Read("Documents/.x.orvo-pending"), "the user's own too");
  bool moved = false;
  // The user's file already sits where x would be set aside, so the set-aside fails and moves
  // nothing.
  EXPECT_FALSE(files.SetAside(folder, *files.Stat(folder, "Documents/x"), [] { return true; }, &moved).ok());
  EXPECT_FALSE(moved);
  EXPECT_EQ(Read("Documents/x"), "synced x");

  // A user's file already holds the placeholder's name, so no placeholder is made over it.
  EXPECT_FALSE(files.MakePlaceholder(folder, "Documents/z").ok());
  EXPECT_EQ(Read("Documents/.z.icloud"), "and this");
  // Neither document may be evicted, since the hidden files beside them are not the agent's own.
  for (const char* name : {"Documents/x", "Documents/y"}) EXPECT_FALSE(files.CanEvict(folder, name).ok()) << name;
}

TEST_F(LinuxFilesTest, NothingBeyondALinkOrOutsideTheFolderIsTouched) {
  const std::string outside = base + "/outside";
  fs::create_directories(outside);
  std::ofstream(outside + "/victim") << "not in the cloud";
  ASSERT_TRUE(files.MakePlaceholder(outside, "gone").ok());  // an agent-made placeholder out there
  symlink(outside.c_str(), (folder + "/Documents/link").c_str());
  // A real stat of the outside file is renamed so it looks like a file inside the folder, once
  // through the link and once by climbing with "..".
  DiskFile victim = *files.Stat(outside, "victim");
  victim.name = "Documents/link/victim";
  DiskFile climbing = victim;
  climbing.name = "../../../outside/victim";

  for (const DiskFile& file : {victim, climbing}) {
    SCOPED_TRACE(file.name);
    EXPECT_FALSE(files.Stat(folder, file.name));
    // Apply reports success but must write nothing through either name, as the attribute checks
    // below confirm.
    EXPECT_TRUE(files.Apply(folder, file, SyncState{std::nullopt, true, 4355, false}).ok());
    EXPECT_FALSE(files.Evict(folder, file, [] { return Status::Ok(); }).ok());
    // The results of these two calls are ignored; only their effect on the outside directory is
    // checked afterwards.
    files.MakePlaceholder(folder, file.name);
    bool moved = false;
    files.SetAside(folder, file, [] { return true; }, &moved);
    EXPECT_FALSE(moved);
  }
  // Removing through the link must leave the outside placeholder where it is.
  files.RemovePlaceholder(folder, "Documents/link/gone", false);
  EXPECT_FALSE(Attribute(outside + "/victim", "user.cloud.uploaded"));
  EXPECT_FALSE(Attribute(outside + "/victim", "user.cloud.upload-error"));
  std::ifstream in(outside + "/victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not in the cloud");
  EXPECT_FALSE(fs::exists(outside + "/.victim.icloud"));
  EXPECT_TRUE(fs::exists(outside + "/.gone.icloud"));
}

TEST_F(LinuxFilesTest, NamedPipesWhereFilesGoNeverBlock) {
  const std::string pipe = folder + "/Documents/.p.icloud";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((folder + "/Documents/.r.orvo-pending").c_str(), 0644), 0);
  Put("Documents/r", "r");
  const std::string state = base + "/state.json";
  ASSERT_EQ(mkfifo(state.c_str(), 0600), 0);
  LinuxCloudFiles withPipeState(state);
  // The steps run on another thread so the main thread can time them out; any open that waits for
  // a pipe's writer would otherwise hang the whole test.
  auto steps = std::async(std::launch::async, [&] {
    EXPECT_FALSE(files.MakePlaceholder(folder, "Documents/p").ok());
    EXPECT_FALSE(files.StatPlaceholder(folder, "Documents/p"));
    bool dropped = false;
    EXPECT_TRUE(files.Restore(folder, "Documents/r", files.Stat(folder, "Documents/r"), &dropped).ok());
    // A state path that is a pipe loads as no state rather than blocking.
    EXPECT_FALSE(withPipeState.LoadState());
    files.Walk(folder);
  });
  // Bounded: were an open to wait for a writer, the test releases it and fails.
  if (steps.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    for (const std::string& path : {pipe, folder + "/Documents/.r.orvo-pending", state}) {
      // Opening a pipe read-write without blocking gives it both ends, which releases any open
      // still waiting on it.
      close(open(path.c_str(), O_RDWR | O_NONBLOCK));
    }
    ADD_FAILURE() << "an open waited on a named pipe";
  }
  // Waits in either case, so the lambda's references to locals stay valid until it has returned.
  steps.wait();
  EXPECT_EQ(Read("Documents/r"), "r");
}

TEST_F(LinuxFilesTest, AttributesGoOnlyOnTheFileThatWasLookedAt) {
  Put("Documents/a.txt", "one");
  DiskFile seen = *files.Stat(folder, "Documents/a.txt");
  // Status, uploaded and upload error become three attributes; the true and 640 are written as "1"
  // and "640".
  ASSERT_TRUE(files.Apply(folder, seen, SyncState{"downloaded", true, 640, false}).ok());
  const std::string path = folder + "/Documents/a.txt";
  EXPECT_EQ(Attribute(path, "user.cloud.status"), "downloaded");
  EXPECT_EQ(Attribute(path, "user.cloud.uploaded"), "1");
  EXPECT_EQ(Attribute(path, "user.cloud.upload-error"), "640");
  // A default SyncState clears the attributes that were set before.
  ASSERT_TRUE(files.Apply(folder, seen, SyncState{}).ok());
  EXPECT_FALSE(Attribute(path, "user.cloud.status"));
  EXPECT_FALSE(Attribute(path, "user.cloud.uploaded"));

  // Replaced meanwhile (a new inode, as the addon's writes make): left alone.
  fs::remove(path);
  Put("Documents/a.txt", "two");
  // `seen` still describes the deleted file, so the new file at the same path gets no attribute.
  ASSERT_TRUE(files.Apply(folder, seen, SyncState{std::nullopt, true, std::nullopt, false}).ok());
  EXPECT_FALSE(Attribute(path, "user.cloud.uploaded"));
}

TEST_F(LinuxFilesTest, EvictionWaitsForAReaderAndLeavesOnlyThePlaceholder) {
  Put("Documents/a.txt", "content");
  const std::string path = folder + "/Documents/a.txt";
  DiskFile seen = *files.Stat(folder, "Documents/a.txt");
  std::atomic<bool> release{false}, reading{false}, ranInside{false};
  std::thread reader([&] {
    // Holds the file's lock the way a reader would, until the main thread sets `release`.
    platform::linux_impl::WithLocks({{path, false}}, [&] {
      reading = true;
      while (!release) std::this_thread::yield();
    });
  });
  while (!reading) std::this_thread::yield();
  Status evicted;
  std::thread evictor([&] { evicted = files.Evict(folder, seen, [&] { ranInside = true; return Status::Ok(); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a negative check: nothing may happen yet
  // The eviction's step must not run while the reader holds the lock.
  EXPECT_FALSE(ranInside);
  EXPECT_TRUE(fs::exists(path));
  release = true;
  reader.join();
  evictor.join();
  ASSERT_TRUE(evicted.ok()) << evicted.error;
  EXPECT_TRUE(ranInside);
  EXPECT_FALSE(fs::exists(path));
  const std::string placeholder = folder + "/Documents/.a.txt.icloud";
  // The placeholder is empty and marked not downloaded; its name is the document's name with a
  // leading dot and ".icloud" added.
  EXPECT_EQ(fs::file_size(placeholder), 0u);
  EXPECT_EQ(Attribute(placeholder, "user.cloud.status"), "not-downloaded");

  // A step that fails inside (Syncthing never took the line up) deletes nothing.
  Put("Documents/b.txt", "b");
  DiskFile b = *files.Stat(folder, "Documents/b.txt");
  EXPECT_FALSE(files.Evict(folder, b, [] { return Status::Fail("no"); }).ok());
  EXPECT_EQ(Read("Documents/b.txt"), "b");
  EXPECT_FALSE(fs::exists(folder + "/Documents/.b.txt.icloud"));
}

TEST_F(LinuxFilesTest, AnEvictionDeletesOnlyTheCopyItCheckedAndOnlyBesideItsPlaceholder) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> meanwhile;  // inside the locked step
  } cases[] = {
      // A writer that takes no lock appends in place: same file, other bytes.
      {"bytes written in place", [](const std::string& path) { std::ofstream(path, std::ios::app) << " and more"; }},
      // Where the placeholder goes there is a folder: no placeholder, so no deletion.
      {"no placeholder can be made",
       [](const std::string& path) { fs::create_directory(fs::path(path).parent_path() / ".a.txt.icloud"); }},
  };
  // Each case starts from a fresh copy and clears the placeholder path at the end, including the
  // directory made by the second case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("Documents/a.txt", "content");
    const std::string path = folder + "/Documents/a.txt";
    DiskFile seen = *files.Stat(folder, "Documents/a.txt");
    // The locked step always answers Ok, so any failure comes from the eviction's own checks after
    // it.
    EXPECT_FALSE(files.Evict(folder, seen, [&] { c.meanwhile(path); return Status::Ok(); }).ok());
    // Only the first seven bytes are compared, because the first case appends to the file.
    EXPECT_EQ(Read("Documents/a.txt").substr(0, 7), "content");
    EXPECT_FALSE(files.StatPlaceholder(folder, "Documents/a.txt"));
    fs::remove_all(folder + "/Documents/.a.txt.icloud");
  }
}

TEST_F(LinuxFilesTest, ALinkedIgnoreListIsNeverEdited) {
  std::ofstream(base + "/shared-ignores") << "*.bak\n";
  symlink((base + "/shared-ignores").c_str(), (folder + "/.stignore").c_str());
  bool ran = false;
  // Refused before the step runs: a .stignore that is a link is never edited through.
  EXPECT_FALSE(files.WithIgnoreLock(folder, [&] { ran = true; return Status::Ok(); }).ok());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(fs::is_symlink(folder + "/.stignore"));
}

TEST_F(LinuxFilesTest, AsideFilesComeBackOrGoWhenTheirBytesAreThere) {
  struct Case {
    const char* what;
    std::string fetched;  // what Syncthing put at the path meanwhile
    std::string result;
  } cases[] = {{"a new write replaces the fetched version", "old", "new"},
               {"the same bytes are dropped", "new", "new"},
               {"nothing fetched: the write comes back", "", "new"}};
  // Each case sets the file aside, optionally puts fetched bytes at the path, then restores.
  // `dropped` is expected exactly when the fetched bytes equal the aside ones, as in the second
  // case: "new" fetched and "new" kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("Documents/a.txt", "new");
    bool moved = false;
    ASSERT_TRUE(files.SetAside(folder, *files.Stat(folder, "Documents/a.txt"), [] { return true; }, &moved).ok());
    ASSERT_TRUE(moved);
    EXPECT_FALSE(fs::exists(folder + "/Documents/a.txt"));
    EXPECT_TRUE(files.StatPlaceholder(folder, "Documents/a.txt"));
    ASSERT_TRUE(files.StatAside(folder, "Documents/a.txt"));
    // An empty `fetched` leaves the path empty, so the restore puts the aside bytes back.
    if (!c.fetched.empty()) Put("Documents/a.txt", c.fetched);
    bool dropped = false;
    ASSERT_TRUE(files.Restore(folder, "Documents/a.txt", files.Stat(folder, "Documents/a.txt"), &dropped).ok());
    EXPECT_EQ(dropped, c.fetched == c.result);
    EXPECT_EQ(Read("Documents/a.txt"), c.result);
    EXPECT_FALSE(files.StatAside(folder, "Documents/a.txt"));
    // After a restore or a drop, neither the aside copy nor the placeholder is left.
    EXPECT_FALSE(fs::exists(folder + "/Documents/.a.txt.icloud"));
    fs::remove(folder + "/Documents/a.txt");
  }
  // Syncthing brought another version after the agent looked: the write never goes over
  // it, and waits for the next look.
  Put("Documents/a.txt", "mine");
  bool moved2 = false;
  ASSERT_TRUE(files.SetAside(folder, *files.Stat(folder, "Documents/a.txt"), [] { return true; }, &moved2).ok());
  Put("Documents/a.txt", "looked at");
  // The stat taken here is what the agent last saw; the file is then replaced with a new inode, so
  // that stat no longer matches what is on disk.
  const DiskFile lookedAt = *files.Stat(folder, "Documents/a.txt");
  fs::remove(folder + "/Documents/a.txt");
  Put("Documents/a.txt", "newer, arrived meanwhile");
  bool dropped = false;
  // Fails both with the stale stat and with nullopt, which claims nothing is at the path, so the
  // newer file is never overwritten.
  EXPECT_FALSE(files.Restore(folder, "Documents/a.txt", lookedAt, &dropped).ok());
  EXPECT_FALSE(files.Restore(folder, "Documents/a.txt", std::nullopt, &dropped).ok());
  EXPECT_EQ(Read("Documents/a.txt"), "newer, arrived meanwhile");
  EXPECT_TRUE(files.StatAside(folder, "Documents/a.txt"));
  fs::remove(folder + "/Documents/a.txt");
  // The aside copy lives as ".a.txt.orvo-pending"; it is removed by hand because the restores
  // above left it waiting.
  fs::remove(folder + "/Documents/.a.txt.orvo-pending");

  // No longer evicted: never set aside (a missing file Syncthing does not ignore is a deletion).
  Put("Documents/b.txt", "b");
  bool moved = true;
  // The predicate answers false, so the call succeeds but moves nothing and resets `moved` to
  // false.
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
  // The copy's name is already taken, so keeping fails, leaves that file as it was, and keeps the
  // aside bytes waiting.
  EXPECT_FALSE(files.KeepAsideAs(folder, "Documents/a.txt", copy, fetched, &dropped).ok());
  EXPECT_EQ(Read(copy), "a copy already there");
  EXPECT_TRUE(files.StatAside(folder, "Documents/a.txt"));  // still waits, nothing lost

  fs::remove(folder + "/" + copy);
  // With the name free, the aside bytes become the copy and the fetched version stays at the
  // document's own path.
  ASSERT_TRUE(files.KeepAsideAs(folder, "Documents/a.txt", copy, fetched, &dropped).ok());
  EXPECT_FALSE(dropped);
  EXPECT_EQ(Read(copy), "my words");
  // The copy carries no agent attribute, so later walks treat it as an ordinary document.
  EXPECT_FALSE(Attribute(folder + "/" + copy, "user.orvo-sync-agent.made"));  // the user's document now
  EXPECT_EQ(Read("Documents/a.txt"), "newer version");
  EXPECT_FALSE(files.StatAside(folder, "Documents/a.txt"));
  EXPECT_FALSE(files.StatPlaceholder(folder, "Documents/a.txt"));
}

TEST_F(LinuxFilesTest, IdentityAndStateAreWrittenWhole) {
  ASSERT_TRUE(files.WriteIdentity("token").ok());
  EXPECT_EQ(files.ReadIdentity(), "token");
  // The temporary file used for the write is gone once it succeeds.
  EXPECT_FALSE(fs::exists(base + "/data/CloudDocuments/..identity.orvo-tmp"));
  ASSERT_TRUE(files.RemoveIdentity().ok());
  EXPECT_FALSE(files.ReadIdentity());
  // Removing an identity that no longer exists still succeeds.
  ASSERT_TRUE(files.RemoveIdentity().ok());

  const std::string state = base + "/state/orvo-sync-agent/state.json";
  LinuxCloudFiles withState(state);
  // A state file that does not exist yet loads as nothing.
  EXPECT_FALSE(withState.LoadState());
  // With the umask cleared, the mode checked below comes from SaveState itself rather than from
  // the process's mask.
  const mode_t mask = umask(0);
  const Status saved = withState.SaveState("{}");
  umask(mask);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(withState.LoadState(), "{}");
  // Only its owner reads what it remembers, whatever the umask and whatever was there.
  EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(state);
  std::ofstream(base + "/elsewhere") << "kept";
  // The state path is made a link to another file; saving must replace the link and leave that
  // file's contents alone.
  symlink((base + "/elsewhere").c_str(), state.c_str());
  ASSERT_TRUE(withState.SaveState("{}").ok());
  EXPECT_FALSE(fs::is_symlink(state));
  EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream elsewhere(base + "/elsewhere");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(elsewhere), {}), "kept");
}

}  // namespace
}  // namespace orvo::sync
