// The agent's logic against a scripted Syncthing and an in-memory cloud folder.
#include <gtest/gtest.h>

#include "agent.h"
#include "conflict_name.h"
#include "fake_cloud_files.h"
#include "fake_syncthing.h"

namespace orvo::sync {
namespace {

using testing::FakeCloudFiles;
using testing::FakeFile;
using testing::FakeSyncthing;

class AgentTest : public ::testing::Test {
 protected:
  AgentTest() {
    folder = files.root + "/docs";
    syncthing.AddFolder("docs", folder, {"ME", "PEER"});
  }

  // Syncthing's index holds the file as it is on disc, at `version`.
  FileInfo& Index(const std::string& name, std::vector<std::string> version,
                  std::optional<std::vector<std::string>> availability) {
    const FakeFile& file = *files.Find(folder, name);
    return syncthing.Indexed("docs", name, static_cast<std::int64_t>(file.bytes.size()), file.mtimeNs,
                             std::move(version), std::move(availability));
  }
  std::optional<std::string> Attribute(const std::string& name, const std::string& key) {
    const FakeFile* file = files.Find(folder, name);
    if (!file || !file->attributes.count(key)) return std::nullopt;
    return file->attributes.at(key);
  }
  // An evicted file: exact line, placeholder, and Syncthing's ignored entry.
  void Evicted(const std::string& name, std::vector<std::string> version) {
    files.files[FakeCloudFiles::PlaceholderPath(folder, name)] = files.NewPlaceholder();
    IgnoreList list;
    list.evicted.insert(name);
    syncthing.ignores["docs"] = ComposeIgnores(list, false);
    FileInfo& info = syncthing.index["docs"][name];
    info.global = {version, false, false, false, false, 5, 77};
    info.local = info.global;
    info.local.ignored = true;
    info.availability = std::vector<std::string>{"PEER"};
  }
  bool Scanned(const std::string& name) const {
    for (const auto& [f, sub] : syncthing.scans) {
      if (sub == name) return true;
    }
    return false;
  }
  Event MakeEvent(const std::string& type, nlohmann::json data) { return Event{++eventId, type, std::move(data)}; }

  FakeSyncthing syncthing;
  FakeCloudFiles files;
  std::vector<std::string> logs;
  Agent agent{syncthing, files, [this](const std::string& line) { logs.push_back(line); }};
  std::string folder;
  std::int64_t eventId = 0;
};

TEST_F(AgentTest, IdentityFollowsSharingAndSurvivesSyncthingBeingDown) {
  ASSERT_TRUE(agent.Reconcile());
  ASSERT_TRUE(files.identity);
  const std::string token = *files.identity;
  ASSERT_TRUE(agent.Reconcile());
  EXPECT_EQ(std::count(files.changes.begin(), files.changes.end(), "identity"), 1);  // same bytes: no rewrite

  syncthing.down = true;
  EXPECT_FALSE(agent.Reconcile());
  EXPECT_EQ(files.identity, token);  // Syncthing down is not a sign-out

  syncthing.down = false;
  syncthing.folders[0].devices = {"ME"};
  ASSERT_TRUE(agent.Reconcile());
  EXPECT_FALSE(files.identity);

  syncthing.folders[0].devices = {"ME", "PEER"};
  ASSERT_TRUE(agent.Reconcile());
  EXPECT_EQ(files.identity, token);  // same device, same folders: the same token

  // Only the root and containers directly below it are served.
  syncthing.folders[0].path = files.root + "/docs/Documents";
  ASSERT_TRUE(agent.Reconcile());
  EXPECT_FALSE(files.identity);
  EXPECT_TRUE(agent.ServedPaths().empty());
}

TEST_F(AgentTest, AWriteIsScannedAtOnceAndUploadedOnlyWhenAPeerHoldsIt) {
  files.Write(folder, "Documents/a.txt", "one");
  ASSERT_TRUE(agent.Reconcile());
  EXPECT_TRUE(Scanned("Documents/a.txt"));
  EXPECT_FALSE(Attribute("Documents/a.txt", "uploaded"));

  Index("Documents/a.txt", {"ME:1"}, std::vector<std::string>{"ME"});  // scanned; nobody else yet
  agent.HandleEvents({MakeEvent("LocalIndexUpdated", {{"folder", "docs"}, {"filenames", {"Documents/a.txt"}}})});
  EXPECT_FALSE(Attribute("Documents/a.txt", "uploaded"));

  Index("Documents/a.txt", {"ME:1"}, std::vector<std::string>{"PEER"});
  agent.HandleEvents({MakeEvent("FolderCompletion", {{"folder", "docs"}, {"device", "PEER"}})});
  EXPECT_EQ(Attribute("Documents/a.txt", "uploaded"), "1");
  EXPECT_EQ(agent.NotUploadedCount(), 0u);
}

TEST_F(AgentTest, UploadedSurvivesARestartWhilePeersAreOfflineButNotAChange) {
  files.Write(folder, "Documents/a.txt", "one");
  files.Write(folder, "Documents/b.txt", "two");
  Index("Documents/a.txt", {"ME:1"}, std::vector<std::string>{"PEER"});
  Index("Documents/b.txt", {"ME:2"}, std::vector<std::string>{"PEER"});
  ASSERT_TRUE(agent.Reconcile());
  ASSERT_EQ(Attribute("Documents/a.txt", "uploaded"), "1");

  // Killed and started again while every peer is offline (availability null).
  syncthing.index["docs"]["Documents/a.txt"].availability.reset();
  syncthing.index["docs"]["Documents/b.txt"].availability.reset();
  files.Write(folder, "Documents/b.txt", "changed while alone");
  Index("Documents/b.txt", {"ME:3"}, std::nullopt);
  Agent restarted(syncthing, files, nullptr);
  const int callsBefore = syncthing.fileCalls;
  ASSERT_TRUE(restarted.Reconcile());
  EXPECT_EQ(Attribute("Documents/a.txt", "uploaded"), "1");
  EXPECT_FALSE(Attribute("Documents/b.txt", "uploaded"));
  EXPECT_EQ(syncthing.fileCalls - callsBefore, 1);  // nothing asked again for the unchanged file

  // The peers' return re-asks only the files not yet uploaded.
  syncthing.index["docs"]["Documents/b.txt"].availability = std::vector<std::string>{"PEER"};
  restarted.HandleEvents({MakeEvent("DeviceConnected", {{"id", "PEER"}})});
  EXPECT_EQ(Attribute("Documents/b.txt", "uploaded"), "1");
  EXPECT_EQ(syncthing.fileCalls - callsBefore, 2);
}

// Device 1 evicts a file device 0 saw it hold: device 0 must not go on calling its copy
// uploaded (its own eviction would then delete the only copy).
TEST_F(AgentTest, UploadedGoesWhenAConnectedPeerNoLongerHoldsTheFile) {
  syncthing.connected = {"PEER"};
  files.Write(folder, "Documents/a.txt", "one");
  Index("Documents/a.txt", {"ME:1"}, std::vector<std::string>{"PEER"});
  ASSERT_TRUE(agent.Reconcile());
  ASSERT_EQ(Attribute("Documents/a.txt", "uploaded"), "1");

  syncthing.index["docs"]["Documents/a.txt"].availability.reset();  // the peer's copy is ignored now
  agent.HandleEvents({MakeEvent("RemoteIndexUpdated", {{"folder", "docs"}, {"device", "PEER"}, {"items", 1}})});
  agent.Tick();
  EXPECT_FALSE(Attribute("Documents/a.txt", "uploaded"));
  EXPECT_EQ(agent.NotUploadedCount(), 1u);

  // Every peer gone: what was seen held before this counts again... but not this copy,
  // which was last seen held by nobody.
  syncthing.connected.clear();
  agent.HandleEvents({MakeEvent("DeviceDisconnected", {{"id", "PEER"}})});
  agent.Tick();
  EXPECT_FALSE(Attribute("Documents/a.txt", "uploaded"));

  syncthing.connected = {"PEER"};
  syncthing.index["docs"]["Documents/a.txt"].availability = std::vector<std::string>{"PEER"};
  agent.HandleEvents({MakeEvent("DeviceConnected", {{"id", "PEER"}})});
  EXPECT_EQ(Attribute("Documents/a.txt", "uploaded"), "1");

  // A configuration change (here a peer paused) in the same batch as the disconnection
  // and the peer's news: the full pass it brings asks again too.
  syncthing.index["docs"]["Documents/a.txt"].availability.reset();
  agent.HandleEvents({MakeEvent("ConfigSaved", nlohmann::json::object()),
                      MakeEvent("RemoteIndexUpdated", {{"folder", "docs"}, {"device", "PEER"}, {"items", 1}})});
  agent.Tick();
  EXPECT_FALSE(Attribute("Documents/a.txt", "uploaded"));
}

// The peer goes away: Syncthing stops naming it as a holder at once, and its news may be
// read here before the disconnection event is. What was known held stays so.
TEST_F(AgentTest, APeerThatDisconnectsBeforeItsEventArrivesLeavesTheFileUploaded) {
  syncthing.connected = {"PEER"};
  files.Write(folder, "Documents/a.txt", "one");
  Index("Documents/a.txt", {"ME:1"}, std::vector<std::string>{"PEER"});
  ASSERT_TRUE(agent.Reconcile());
  ASSERT_EQ(Attribute("Documents/a.txt", "uploaded"), "1");

  syncthing.connected.clear();
  syncthing.index["docs"]["Documents/a.txt"].availability.reset();
  agent.HandleEvents({MakeEvent("RemoteIndexUpdated", {{"folder", "docs"}, {"device", "PEER"}, {"items", 1}})});
  agent.Tick();
  EXPECT_EQ(Attribute("Documents/a.txt", "uploaded"), "1");

  agent.HandleEvents({MakeEvent("DeviceDisconnected", {{"id", "PEER"}})});
  agent.Tick();
  EXPECT_EQ(Attribute("Documents/a.txt", "uploaded"), "1");
  agent.Save();
  Agent restarted(syncthing, files, nullptr);
  ASSERT_TRUE(restarted.Reconcile());
  EXPECT_EQ(Attribute("Documents/a.txt", "uploaded"), "1");
}

TEST_F(AgentTest, AVersionBeingPulledIsDownloadedThenCurrentOnTheNewInode) {
  files.Write(folder, "Documents/a.txt", "old");
  Index("Documents/a.txt", {"ME:1"}, std::vector<std::string>{"PEER"});
  ASSERT_TRUE(agent.Reconcile());
  syncthing.index["docs"]["Documents/a.txt"].global.version = {"ME:1", "PEER:1"};
  syncthing.needed["docs"] = {"Documents/a.txt"};
  agent.HandleEvents({MakeEvent("FolderSummary", {{"folder", "docs"}})});
  EXPECT_EQ(Attribute("Documents/a.txt", "status"), "downloaded");

  files.Write(folder, "Documents/a.txt", "new");  // Syncthing's pulled file: a new inode
  Index("Documents/a.txt", {"ME:1", "PEER:1"}, std::vector<std::string>{"PEER"});
  syncthing.needed["docs"].clear();
  agent.HandleEvents({MakeEvent("LocalIndexUpdated", {{"folder", "docs"}, {"filenames", {"Documents/a.txt"}}})});
  EXPECT_FALSE(Attribute("Documents/a.txt", "status"));
  EXPECT_EQ(Attribute("Documents/a.txt", "uploaded"), "1");
}

TEST_F(AgentTest, FolderErrorsBecomeUploadErrorsAndGoWithThem) {
  files.Write(folder, "Documents/a.txt", "old");
  Index("Documents/a.txt", {"ME:1"}, std::vector<std::string>{"PEER"});
  ASSERT_TRUE(agent.Reconcile());
  agent.HandleEvents({MakeEvent("FolderErrors", {{"folder", "docs"},
                                                 {"errors", {{{"path", "Documents/a.txt"},
                                                              {"error", "insufficient space in folder"}}}}})});
  EXPECT_EQ(Attribute("Documents/a.txt", "upload-error"), "640");
  agent.HandleEvents({MakeEvent("FolderErrors", {{"folder", "docs"}, {"errors", nlohmann::json::array()}})});
  EXPECT_FALSE(Attribute("Documents/a.txt", "upload-error"));
}

TEST_F(AgentTest, ADownloadRequestRemovesTheLineAndTheArrivalRemovesThePlaceholder) {
  Evicted("Documents/a.txt", {"PEER:1"});
  ASSERT_TRUE(agent.Reconcile());
  EXPECT_TRUE(syncthing.Evicted("docs", "Documents/a.txt"));

  files.FindPlaceholder(folder, "Documents/a.txt")->attributes["download-requested"] = "1";
  agent.HandleLocalChange(FakeCloudFiles::PlaceholderPath(folder, "Documents/a.txt"));
  EXPECT_FALSE(syncthing.Evicted("docs", "Documents/a.txt"));
  ASSERT_TRUE(files.FindPlaceholder(folder, "Documents/a.txt"));  // until the content is here
  // Syncthing lags behind the removed line: the next tick asks it to scan that file.
  agent.Tick();
  EXPECT_TRUE(Scanned("Documents/a.txt"));

  files.Write(folder, "Documents/a.txt", "fetched");
  Index("Documents/a.txt", {"PEER:1"}, std::vector<std::string>{"PEER"});
  agent.HandleEvents({MakeEvent("ItemFinished", {{"folder", "docs"}, {"item", "Documents/a.txt"}})});
  EXPECT_FALSE(files.FindPlaceholder(folder, "Documents/a.txt"));
  EXPECT_EQ(Attribute("Documents/a.txt", "uploaded"), "1");
}

TEST_F(AgentTest, RealContentOverAPlaceholderWaitsAsideUntilTheReplacedVersionIsFetched) {
  struct Case {
    const char* what;
    std::string bytes;
    bool placeholderStays;  // an eviction cut short leaves the placeholder too
    const char* outcome;
    bool scanned;
  } cases[] = {
      {"the addon wrote over the placeholder", "my new words", false, "restore Documents/a.txt", true},
      {"an eviction was cut short", "fetched", true, "drop Documents/a.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSyncthing st;
    FakeCloudFiles fs;
    st.AddFolder("docs", folder, {"ME", "PEER"});
    Agent a(st, fs, nullptr);
    // The agent saw the version PEER:1 here before it was evicted.
    const FakeFile& before = fs.Write(folder, "Documents/a.txt", "fetched");
    st.Indexed("docs", "Documents/a.txt", 7, before.mtimeNs, {"PEER:1"}, std::vector<std::string>{"PEER"});
    ASSERT_TRUE(a.Reconcile());
    fs.files.erase(folder + "/Documents/a.txt");
    IgnoreList list;
    list.evicted.insert("Documents/a.txt");
    st.ignores["docs"] = ComposeIgnores(list, false);
    FileInfo& info = st.index["docs"]["Documents/a.txt"];
    info.local.ignored = true;
    if (c.placeholderStays) fs.files[FakeCloudFiles::PlaceholderPath(folder, "Documents/a.txt")] = fs.NewPlaceholder();
    fs.Write(folder, "Documents/a.txt", c.bytes);

    st.scans.clear();
    ASSERT_TRUE(a.Reconcile());
    EXPECT_TRUE(fs.FindAside(folder, "Documents/a.txt"));
    EXPECT_FALSE(fs.Find(folder, "Documents/a.txt"));
    EXPECT_TRUE(fs.FindPlaceholder(folder, "Documents/a.txt"));  // never missing meanwhile
    EXPECT_FALSE(st.Evicted("docs", "Documents/a.txt"));  // so Syncthing fetches the old version
    EXPECT_TRUE(st.scans.empty());                         // nothing of the new bytes is offered yet

    a.HandleEvents({Event{1, "LocalIndexUpdated", {{"folder", "docs"}, {"filenames", {"Documents/a.txt"}}}}});
    EXPECT_TRUE(fs.FindAside(folder, "Documents/a.txt"));  // not fetched yet: still waiting

    // Syncthing fetched the version the write replaces: the file there is that version.
    const FakeFile& fetched = fs.Write(folder, "Documents/a.txt", "fetched");
    info.local = {{"PEER:1"}, false, false, false, false, 7, fetched.mtimeNs};
    info.global = info.local;
    a.HandleEvents({Event{2, "LocalIndexUpdated", {{"folder", "docs"}, {"filenames", {"Documents/a.txt"}}}}});
    EXPECT_EQ(fs.changes.back(), c.outcome);
    EXPECT_EQ(fs.Find(folder, "Documents/a.txt")->bytes, c.bytes);
    EXPECT_FALSE(fs.FindAside(folder, "Documents/a.txt"));
    EXPECT_FALSE(fs.FindPlaceholder(folder, "Documents/a.txt"));
    EXPECT_EQ(!st.scans.empty(), c.scanned);
  }
}

// A write over a placeholder never replaces a version it has not seen: another device made
// a newer one while this one had the file evicted, or while the old one was on its way
// here. The newer version stays the file; the write is kept beside it as a conflict copy.
TEST_F(AgentTest, AWriteOverAPlaceholderKeepsANewerVersionItNeverSaw) {
  for (const bool newerBeforeTheWrite : {true, false}) {
    SCOPED_TRACE(newerBeforeTheWrite ? "newer version made while evicted" : "newer version made while fetching");
    FakeSyncthing st;
    FakeCloudFiles fs;
    st.AddFolder("docs", folder, {"MEXXXXX-DEVICE", "PEER"});
    st.myId = "MEXXXXX-DEVICE";
    st.connected = {"PEER"};
    Agent a(st, fs, nullptr);
    const FakeFile& v1 = fs.Write(folder, "Documents/a.txt", "version one");
    st.Indexed("docs", "Documents/a.txt", 11, v1.mtimeNs, {"PEER:1"}, std::vector<std::string>{"PEER"});
    ASSERT_TRUE(a.Reconcile());
    // Evicted: line, placeholder, Syncthing's ignored entry.
    fs.files.erase(folder + "/Documents/a.txt");
    fs.files[FakeCloudFiles::PlaceholderPath(folder, "Documents/a.txt")] = fs.NewPlaceholder();
    IgnoreList list;
    list.evicted.insert("Documents/a.txt");
    st.ignores["docs"] = ComposeIgnores(list, false);
    FileInfo& info = st.index["docs"]["Documents/a.txt"];
    info.local.ignored = true;
    ASSERT_TRUE(a.Reconcile());
    ASSERT_TRUE(fs.FindPlaceholder(folder, "Documents/a.txt"));

    auto newerElsewhere = [&] { info.global.version = {"PEER:2"}; };
    if (newerBeforeTheWrite) newerElsewhere();
    fs.Write(folder, "Documents/a.txt", "my words");
    a.HandleLocalChange(folder + "/Documents/a.txt");
    ASSERT_TRUE(fs.FindAside(folder, "Documents/a.txt"));
    if (!newerBeforeTheWrite) newerElsewhere();

    // Syncthing fetches the global version, the newer one.
    const FakeFile& fetched = fs.Write(folder, "Documents/a.txt", "version two");
    info.local = {{"PEER:2"}, false, false, false, false, 11, fetched.mtimeNs};
    info.global = info.local;
    a.HandleEvents({Event{1, "LocalIndexUpdated", {{"folder", "docs"}, {"filenames", {"Documents/a.txt"}}}}});

    EXPECT_EQ(fs.Find(folder, "Documents/a.txt")->bytes, "version two");
    EXPECT_FALSE(fs.FindAside(folder, "Documents/a.txt"));
    EXPECT_FALSE(fs.FindPlaceholder(folder, "Documents/a.txt"));
    std::vector<std::string> copies;
    for (const auto& [path, file] : fs.files) {
      if (path.find("/Documents/a.sync-conflict-") != std::string::npos) copies.push_back(file.bytes);
    }
    EXPECT_EQ(copies, std::vector<std::string>{"my words"});
    bool copyScanned = false;
    for (const auto& [f, sub] : st.scans) copyScanned |= sub.starts_with("Documents/a.sync-conflict-");
    EXPECT_TRUE(copyScanned);
  }
}

TEST(ConflictName, SyncthingsOwnNaming) {
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 0;
  when.tm_mday = 2;
  when.tm_hour = 3;
  when.tm_min = 4;
  when.tm_sec = 5;
  when.tm_isdst = -1;
  const std::time_t t = std::mktime(&when);  // local time, as Syncthing names them
  const std::string id = "ABCDEFG-HIJKLMN-OPQRSTU";
  struct Case {
    const char* name;
    const char* copy;
  } cases[] = {
      {"Documents/report.txt", "Documents/report.sync-conflict-20260102-030405-ABCDEFG.txt"},
      {"Documents/archive.tar.gz", "Documents/archive.tar.sync-conflict-20260102-030405-ABCDEFG.gz"},
      {"Documents/notes", "Documents/notes.sync-conflict-20260102-030405-ABCDEFG"},
      {"Documents/.profile", "Documents/.sync-conflict-20260102-030405-ABCDEFG.profile"},
      {"dir.d/plain", "dir.d/plain.sync-conflict-20260102-030405-ABCDEFG"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConflictName(c.name, id, t), c.copy) << c.name;
  EXPECT_FALSE(ConflictName("Documents/" + std::string(230, 'x') + ".txt", id, t));
}

TEST_F(AgentTest, AnEvictionCutShortAfterItsLineIsFinishedWithoutANewVersion) {
  files.Write(folder, "Documents/a.txt", "held elsewhere");
  Index("Documents/a.txt", {"ME:1"}, std::vector<std::string>{"PEER"});
  ASSERT_TRUE(agent.Reconcile());
  ASSERT_EQ(Attribute("Documents/a.txt", "uploaded"), "1");
  // `evict` was killed after its line went in; meanwhile another device changed the file.
  IgnoreList list;
  list.evicted.insert("Documents/a.txt");
  syncthing.ignores["docs"] = ComposeIgnores(list, false);
  FileInfo& info = syncthing.index["docs"]["Documents/a.txt"];
  info.global.version = {"ME:1", "PEER:1"};
  info.local = info.global;
  info.local.ignored = true;

  Agent restarted(syncthing, files, nullptr);
  ASSERT_TRUE(restarted.Reconcile());
  EXPECT_FALSE(files.Find(folder, "Documents/a.txt"));
  EXPECT_TRUE(files.FindPlaceholder(folder, "Documents/a.txt"));
  EXPECT_FALSE(files.FindAside(folder, "Documents/a.txt"));  // never put back over the newer version
  EXPECT_TRUE(syncthing.Evicted("docs", "Documents/a.txt"));
  EXPECT_TRUE(syncthing.scans.empty());
}

TEST_F(AgentTest, AnEvictionIsFinishedOnlyOnTheCopySeenHeldAndOnlyOnceSyncthingIgnoresIt) {
  struct Case {
    const char* what;
    bool otherInode;
    bool ignored;
    std::optional<std::vector<std::string>> heldBy = std::vector<std::string>{"PEER"};
    std::vector<std::string> global = {"ME:1"};
  } cases[] = {
      // Same size and time, another file: it may hold anything; it is not deleted.
      {"another inode", true, true},
      // The line is in but Syncthing has not taken it up: a deletion now would travel.
      {"not ignored yet", false, false},
      // Seen held before the restart, but no connected device holds it now (the peer
      // evicted it meanwhile, or every peer is away): this may be the last copy.
      {"held by nobody connected now", false, true, std::vector<std::string>{}},
      {"every peer offline", false, true, std::nullopt},
      // A version made elsewhere without this one: it does not hold this copy's edits.
      {"a concurrent version elsewhere", false, true, std::vector<std::string>{"PEER"}, {"PEER:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSyncthing st;
    FakeCloudFiles fs;
    st.AddFolder("docs", folder, {"ME", "PEER"});
    const FakeFile& written = fs.Write(folder, "Documents/a.txt", "held elsewhere");
    st.Indexed("docs", "Documents/a.txt", 14, written.mtimeNs, {"ME:1"}, std::vector<std::string>{"PEER"});
    Agent first(st, fs, nullptr);
    ASSERT_TRUE(first.Reconcile());
    first.Save();
    if (c.otherInode) fs.Find(folder, "Documents/a.txt")->inode += 1000;
    IgnoreList list;
    list.evicted.insert("Documents/a.txt");
    st.ignores["docs"] = ComposeIgnores(list, false);
    FileInfo& info = st.index["docs"]["Documents/a.txt"];
    info.local.ignored = c.ignored;
    info.availability = c.heldBy;
    info.global.version = c.global;

    Agent restarted(st, fs, nullptr);
    ASSERT_TRUE(restarted.Reconcile());
    restarted.Tick();
    EXPECT_EQ(std::count(fs.changes.begin(), fs.changes.end(), "evict Documents/a.txt"), 0);
    const FakeFile* kept = fs.Find(folder, "Documents/a.txt");
    if (!kept) kept = fs.FindAside(folder, "Documents/a.txt");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->bytes, "held elsewhere");
  }
}

TEST_F(AgentTest, AFileLeavesItsPathOnlyOnceSyncthingIgnoresIt) {
  // A line in the list that Syncthing has not taken up yet (an eviction killed right
  // after it wrote the line): moving the file away now would be scanned as a deletion.
  files.Write(folder, "Documents/a.txt", "mine");
  Index("Documents/a.txt", {"ME:1"}, std::vector<std::string>{"PEER"});
  IgnoreList list;
  list.evicted.insert("Documents/a.txt");
  syncthing.ignores["docs"] = ComposeIgnores(list, false);
  ASSERT_TRUE(agent.Reconcile());
  agent.Tick();
  EXPECT_EQ(files.Find(folder, "Documents/a.txt")->bytes, "mine");
  EXPECT_FALSE(files.FindAside(folder, "Documents/a.txt"));

  syncthing.index["docs"]["Documents/a.txt"].local.ignored = true;
  agent.Tick();  // no event needed: it is looked at again
  EXPECT_TRUE(files.FindAside(folder, "Documents/a.txt"));
  EXPECT_TRUE(files.FindPlaceholder(folder, "Documents/a.txt"));
}

TEST_F(AgentTest, ANameThatIsNotTextIsRememberedAcrossARestart) {
  const std::string name = "Documents/caf\xe9 latin-1.txt";
  files.Write(folder, name, "bytes");
  Index(name, {"ME:1"}, std::vector<std::string>{"PEER"});
  ASSERT_TRUE(agent.Reconcile());
  ASSERT_TRUE(files.state);
  // Every peer offline: only what was remembered keeps it uploaded.
  syncthing.index["docs"][name].availability.reset();
  Agent restarted(syncthing, files, nullptr);
  ASSERT_TRUE(restarted.Reconcile());
  EXPECT_EQ(Attribute(name, "uploaded"), "1");
  EXPECT_EQ(restarted.NotUploadedCount(), 0u);
}

TEST_F(AgentTest, FilesOfTheUserWithTheAgentsHiddenNamesAreDocuments) {
  for (const char* name : {"Documents/x", "Documents/y"}) {
    files.Write(folder, name, std::string("synced ") + name);
    Index(name, {"PEER:1"}, std::vector<std::string>{"PEER"});
  }
  files.Write(folder, "Documents/.x.orvo-pending", "the user's notes");
  files.Write(folder, "Documents/.y.icloud", "the user's too");
  ASSERT_TRUE(agent.Reconcile());
  agent.HandleLocalChanges({folder + "/Documents/.x.orvo-pending", folder + "/Documents/.y.icloud"});
  agent.Tick();
  EXPECT_EQ(files.Find(folder, "Documents/x")->bytes, "synced Documents/x");
  EXPECT_EQ(files.Find(folder, "Documents/y")->bytes, "synced Documents/y");
  EXPECT_EQ(files.Find(folder, "Documents/.x.orvo-pending")->bytes, "the user's notes");
  EXPECT_EQ(files.Find(folder, "Documents/.y.icloud")->bytes, "the user's too");
  EXPECT_EQ(Attribute("Documents/x", "uploaded"), "1");
}

TEST_F(AgentTest, SyncthingsOwnFilesAreKnownByTheirExactNames) {
  ASSERT_TRUE(agent.Reconcile());
  for (const char* name : {".stash.md", "Documents/.stversions-notes", ".stfolder/x", ".stversions/a~1",
                           "Documents/.syncthing.a.txt.tmp"}) {
    files.Write(folder, name, "x");
  }
  agent.HandleLocalChanges({folder + "/.stash.md", folder + "/Documents/.stversions-notes", folder + "/.stfolder/x",
                            folder + "/.stversions/a~1", folder + "/Documents/.syncthing.a.txt.tmp"});
  std::set<std::string> scanned;
  for (const auto& [f, sub] : syncthing.scans) scanned.insert(sub);
  EXPECT_EQ(scanned, (std::set<std::string>{".stash.md", "Documents/.stversions-notes"}));
}

TEST_F(AgentTest, ADamagedIgnoreListIsLeftAsItIsAndSaidOnce) {
  // The end marker was deleted by hand: "/Private" may be the user's or an eviction's.
  const std::vector<std::string> damaged = {"// orvo-sync-agent: begin (managed, do not edit)", "(?d).*.icloud",
                                            "/Documents/a", "/Private", "*.tmp"};
  syncthing.ignores["docs"] = damaged;
  Evicted("Documents/b", {"PEER:1"});
  syncthing.ignores["docs"] = damaged;
  files.FindPlaceholder(folder, "Documents/b")->attributes["download-requested"] = "1";
  ASSERT_TRUE(agent.Reconcile());
  agent.HandleLocalChange(folder + "/.stignore");
  ASSERT_TRUE(agent.Reconcile());
  agent.Tick();
  EXPECT_EQ(syncthing.ignores["docs"], damaged);
  EXPECT_EQ(syncthing.setIgnoresCalls, 0);
  EXPECT_TRUE(syncthing.scans.empty());  // nothing is asked of Syncthing over and over
  EXPECT_TRUE(files.FindPlaceholder(folder, "Documents/b"));
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [](const std::string& l) { return l.find("marker") != std::string::npos; }), 1);
}

TEST_F(AgentTest, AnAsideWriteComesBackWhenNoDeviceCanSendTheOldVersion) {
  files.Write(folder, "Documents/a.txt", "mine");
  bool moved = false;
  ASSERT_TRUE(files.SetAside(folder, *files.Stat(folder, "Documents/a.txt"), [] { return true; }, &moved).ok());
  FileInfo& info = syncthing.index["docs"]["Documents/a.txt"];
  info.global = {{"PEER:1"}, false, false, false, false, 7, 77};
  info.local = info.global;
  info.availability.reset();
  ASSERT_TRUE(agent.Reconcile());
  EXPECT_EQ(files.Find(folder, "Documents/a.txt")->bytes, "mine");
  EXPECT_TRUE(Scanned("Documents/a.txt"));
  EXPECT_FALSE(logs.empty());
}

TEST_F(AgentTest, EvictedFilesKeepTheirPlaceholderAndLoseItWhenDeletedElsewhere) {
  Evicted("Documents/a.txt", {"PEER:1"});
  files.files.erase(FakeCloudFiles::PlaceholderPath(folder, "Documents/a.txt"));  // e.g. a fresh device
  ASSERT_TRUE(agent.Reconcile());
  EXPECT_TRUE(files.FindPlaceholder(folder, "Documents/a.txt"));

  syncthing.index["docs"]["Documents/a.txt"].global.deleted = true;
  ASSERT_TRUE(agent.Reconcile());
  EXPECT_FALSE(files.FindPlaceholder(folder, "Documents/a.txt"));
  EXPECT_FALSE(syncthing.Evicted("docs", "Documents/a.txt"));
  EXPECT_TRUE(syncthing.scans.empty());  // the agent deletes nothing Syncthing would pass on
}

TEST_F(AgentTest, ALocalDeletionIsScannedAtOnceAndNothingOutsideIsTouched) {
  files.Write(folder, "Documents/a.txt", "one");
  Index("Documents/a.txt", {"ME:1"}, std::vector<std::string>{"PEER"});
  ASSERT_TRUE(agent.Reconcile());
  syncthing.scans.clear();
  files.files.erase(folder + "/Documents/a.txt");
  agent.HandleLocalChange(folder + "/Documents/a.txt");
  EXPECT_TRUE(Scanned("Documents/a.txt"));

  // Names from outside that leave the folder, and the root's own files, are passed over.
  const size_t before = files.changes.size();
  // Were ".." followed, this file's attribute would be taken off.
  files.Write(files.root, "x", "outside").attributes["uploaded"] = "1";
  agent.HandleEvents({MakeEvent("LocalIndexUpdated", {{"folder", "docs"}, {"filenames", {"../x", "/x", "a/../../x", ""}}}),
                      MakeEvent("ItemFinished", {{"folder", "nope"}, {"item", "x"}})});
  agent.HandleLocalChange(files.root + "/x");
  agent.HandleLocalChange("/etc/passwd");
  EXPECT_EQ(files.changes.size(), before);
}

TEST_F(AgentTest, ABatchOfWritesAsksForOneScanEachOrOneForTheFolder) {
  ASSERT_TRUE(agent.Reconcile());
  for (int count : {3, 500}) {
    syncthing.scans.clear();
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      const std::string name = "Documents/batch" + std::to_string(count) + "/" + std::to_string(i);
      files.Write(folder, name, "x");
      paths.push_back(folder + "/" + name);
      paths.push_back(folder + "/Documents/.tmp" + std::to_string(i) + ".orvo-tmp");  // a write in progress
    }
    agent.HandleLocalChanges(paths);
    if (count == 3) {
      EXPECT_EQ(syncthing.scans.size(), 3u);
    } else {
      EXPECT_EQ(syncthing.scans, (std::vector<std::pair<std::string, std::string>>{{"docs", ""}}));
    }
  }
}

TEST_F(AgentTest, APeersIndexUpdatesAskOnlyAboutFilesNoPeerStillNeeds) {
  // 1,000 files written here; two peers are pulling them. Every index update of a peer
  // used to ask Syncthing about all the files not yet uploaded (quadratic over the pull).
  syncthing.folders[0].devices = {"ME", "PEER", "OTHER"};
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    names.push_back("Documents/many/" + std::to_string(i % 10) + "/" + std::to_string(i));
    files.Write(folder, names.back(), "x");
    Index(names.back(), {"ME:" + std::to_string(i + 1)}, std::vector<std::string>{"ME"});
  }
  ASSERT_TRUE(agent.Reconcile());
  ASSERT_EQ(agent.NotUploadedCount(), 1000u);
  // PEER holds 0..9, OTHER holds 10..14; each still needs everything else.
  auto& need = syncthing.remoteNeeded["docs"];
  need["PEER"] = std::set<std::string>(names.begin() + 10, names.end());
  need["OTHER"] = std::set<std::string>(names.begin(), names.begin() + 10);
  need["OTHER"].insert(names.begin() + 15, names.end());
  for (int i = 0; i < 15; ++i) syncthing.index["docs"][names[i]].availability = std::vector<std::string>{i < 10 ? "PEER" : "OTHER"};

  struct Case {
    const char* what;
    std::vector<Event> events;
    bool needListsFail;
    int fileCalls;
    std::size_t notUploaded;
  };
  const std::vector<Case> cases = {
      {"the files the peers got", {MakeEvent("RemoteIndexUpdated", {{"folder", "docs"}, {"device", "PEER"}}),
                                   MakeEvent("FolderCompletion", {{"folder", "docs"}, {"device", "PEER"}}),
                                   MakeEvent("RemoteIndexUpdated", {{"folder", "docs"}, {"device", "OTHER"}})},
       false, 15, 985},
      {"nothing new", {MakeEvent("DeviceConnected", {{"id", "PEER"}})}, false, 0, 985},
      {"unreadable need lists: each file", {MakeEvent("FolderCompletion", {{"folder", "docs"}})}, true, 985, 985},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    syncthing.remoteNeededFails = c.needListsFail;
    const int callsBefore = syncthing.fileCalls;
    agent.HandleEvents(c.events);
    EXPECT_EQ(syncthing.fileCalls - callsBefore, c.fileCalls);
    EXPECT_EQ(agent.NotUploadedCount(), c.notUploaded);
  }
  EXPECT_EQ(Attribute(names[0], "uploaded"), "1");
  EXPECT_EQ(Attribute(names[14], "uploaded"), "1");
  EXPECT_FALSE(Attribute(names[15], "uploaded"));
}

TEST_F(AgentTest, ProtocolBlockIsWrittenOnceAndNoConflictCopiesIsWarnedAbout) {
  syncthing.ignores["docs"] = {"*.bak"};
  syncthing.folders[0].maxConflicts = 0;
  ASSERT_TRUE(agent.Reconcile());
  ASSERT_TRUE(agent.Reconcile());
  EXPECT_EQ(syncthing.setIgnoresCalls, 1);
  EXPECT_EQ(syncthing.ignores["docs"].back(), "*.bak");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("maxConflicts"), std::string::npos);
}

}  // namespace
}  // namespace orvo::sync
