// `evict`: refusals leave everything as it was; the order is line, ignored, delete.
#include <gtest/gtest.h>

#include <functional>

#include "eviction.h"
#include "fake_cloud_files.h"
#include "fake_syncthing.h"

namespace orvo::sync {
namespace {

using testing::FakeCloudFiles;
using testing::FakeFile;
using testing::FakeSyncthing;

class EvictionTest : public ::testing::Test {
 public:
  EvictionTest() {
    folder = files.root + "/docs";
    syncthing.AddFolder("docs", folder, {"ME", "PEER"});
    const auto& file = files.Write(folder, "Documents/a.txt", "content");
    syncthing.Indexed("docs", "Documents/a.txt", 7, file.mtimeNs, {"ME:1"}, std::vector<std::string>{"PEER"});
    // Syncthing takes an ignore line up with a scan.
    syncthing.onIgnoresSet = [this](const std::string& id) {
      for (auto& [name, info] : syncthing.index[id]) info.local.ignored = syncthing.Evicted(id, name);
    };
  }
  // Each eviction has its own bound, as each command has.
  Status Evict(const std::string& path) {
    pauses = 0;
    return EvictFile(syncthing, files, path, [this] {
      lockedWhileWaiting = lockedWhileWaiting || files.fileLockHeld;
      return ++pauses < 50;
    });
  }
  // A file of that name, indexed and held by the peer.
  void Uploaded(const std::string& name) {
    const auto& file = files.Write(folder, name, "content");
    syncthing.Indexed("docs", name, 7, file.mtimeNs, {"ME:1"}, std::vector<std::string>{"PEER"});
  }

  FakeSyncthing syncthing;
  FakeCloudFiles files;
  std::string folder;
  int pauses = 0;
  bool lockedWhileWaiting = false;
};

TEST_F(EvictionTest, AnUploadedFileGoesAfterItsLineIsInUseAndItsPlaceholderStays) {
  ASSERT_TRUE(Evict(folder + "/Documents/a.txt").ok());
  EXPECT_TRUE(syncthing.Evicted("docs", "Documents/a.txt"));
  EXPECT_FALSE(files.Find(folder, "Documents/a.txt"));
  EXPECT_EQ(files.FindPlaceholder(folder, "Documents/a.txt")->attributes.at("status"), "not-downloaded");
  EXPECT_TRUE(Evict(folder + "/Documents/a.txt").ok());  // again: already evicted
}

// Evicting deletes the local copy, so only a connected device's word of now counts: the
// uploaded attribute may be stale, e.g. the other device evicted the file too, before or
// while apart.
TEST_F(EvictionTest, OnlyAConnectedDeviceHoldingItNowCounts) {
  files.Find(folder, "Documents/a.txt")->attributes["uploaded"] = "1";
  struct Case {
    const char* what;
    std::optional<std::vector<std::string>> availability;
  } cases[] = {
      {"every peer offline, held before", std::nullopt},
      {"the peer connected but evicted it", std::vector<std::string>{}},
      {"only Syncthing's stand-in id for this device",
       std::vector<std::string>{"7777777-777777N-7777777-777777N-7777777-777777N-7777777-77777Q4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    syncthing.index["docs"]["Documents/a.txt"].availability = c.availability;
    EXPECT_FALSE(Evict(folder + "/Documents/a.txt").ok());
    EXPECT_TRUE(files.Find(folder, "Documents/a.txt"));
    EXPECT_EQ(syncthing.setIgnoresCalls, 0);
  }
}

// Both devices evicting the same file: the other one's eviction reaches this device while
// this one waits for its own line to be taken up. The copy stays, the line goes again.
TEST_F(EvictionTest, APeerDroppingTheFileDuringTheEvictionKeepsIt) {
  syncthing.onIgnoresSet = [this](const std::string& id) {
    for (auto& [name, info] : syncthing.index[id]) {
      info.local.ignored = syncthing.Evicted(id, name);
      if (info.local.ignored) info.availability = std::vector<std::string>{};
    }
  };
  EXPECT_FALSE(Evict(folder + "/Documents/a.txt").ok());
  EXPECT_EQ(files.Find(folder, "Documents/a.txt")->bytes, "content");
  EXPECT_FALSE(files.FindPlaceholder(folder, "Documents/a.txt"));
  EXPECT_FALSE(syncthing.Evicted("docs", "Documents/a.txt"));
}

// Both evicting at about the same moment: the other device's eviction is seen here only a
// little after this device's line is in use (its index update is on its way).
TEST_F(EvictionTest, APeerDroppingTheFileJustAfterTheLineIsInUseKeepsIt) {
  int pausesAfterIgnored = 0;
  auto evict = [&] {
    return EvictFile(syncthing, files, folder + "/Documents/a.txt", [&] {
      FileInfo& info = syncthing.index["docs"]["Documents/a.txt"];
      if (info.local.ignored && ++pausesAfterIgnored == 5) info.availability = std::vector<std::string>{};
      return ++pauses < 100;
    });
  };
  EXPECT_FALSE(evict().ok());
  EXPECT_EQ(files.Find(folder, "Documents/a.txt")->bytes, "content");
  EXPECT_FALSE(syncthing.Evicted("docs", "Documents/a.txt"));
}

// A newer version made elsewhere while this one waits: this copy was never seen by it,
// so it is not deleted.
TEST_F(EvictionTest, ANewerVersionDuringTheEvictionKeepsIt) {
  syncthing.onIgnoresSet = [this](const std::string& id) {
    for (auto& [name, info] : syncthing.index[id]) {
      info.local.ignored = syncthing.Evicted(id, name);
      if (info.local.ignored) info.global.version = {"ME:1", "PEER:1"};
    }
  };
  EXPECT_FALSE(Evict(folder + "/Documents/a.txt").ok());
  EXPECT_EQ(files.Find(folder, "Documents/a.txt")->bytes, "content");
  EXPECT_FALSE(syncthing.Evicted("docs", "Documents/a.txt"));
}

TEST_F(EvictionTest, RefusalsTouchNothing) {
  struct Case {
    const char* what;
    std::function<void(EvictionTest&)> arrange;
    std::string path;
  } cases[] = {
      {"only this device holds it",
       [](EvictionTest& t) { t.syncthing.index["docs"]["Documents/a.txt"].availability = std::vector<std::string>{"ME"}; },
       "/Documents/a.txt"},
      {"changed since Syncthing indexed it",
       [](EvictionTest& t) { t.files.Find(t.folder, "Documents/a.txt")->mtimeNs += 1; }, "/Documents/a.txt"},
      {"a newer version exists elsewhere",
       [](EvictionTest& t) { t.syncthing.index["docs"]["Documents/a.txt"].global.version = {"ME:1", "PEER:1"}; },
       "/Documents/a.txt"},
      {"not in the index", [](EvictionTest& t) { t.syncthing.index["docs"].clear(); }, "/Documents/a.txt"},
      {"missing", [](EvictionTest&) {}, "/Documents/none.txt"},
      {"outside the served folder", [](EvictionTest&) {}, "/../elsewhere/a.txt"},
      {"Syncthing down", [](EvictionTest& t) { t.syncthing.down = true; }, "/Documents/a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EvictionTest& t = *this;
    const auto savedIndex = t.syncthing.index;
    const auto savedFiles = t.files.files;
    c.arrange(t);
    const auto arranged = t.files.files;
    Status status = Evict(folder + c.path);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.error.find('\n'), std::string::npos);
    EXPECT_EQ(t.files.files.size(), arranged.size());
    EXPECT_TRUE(t.files.Find(folder, "Documents/a.txt"));
    EXPECT_EQ(t.syncthing.setIgnoresCalls, 0);
    t.syncthing.index = savedIndex;
    t.files.files = savedFiles;
    t.syncthing.down = false;
  }
}

TEST_F(EvictionTest, EveryNameCheckComesBeforeAnyChange) {
  const std::string longest(255 - std::string(".").size() - std::string(".orvo-pending").size(), 'n');
  struct Case {
    const char* what;
    std::string name;
    std::function<void(EvictionTest&)> arrange;
  } cases[] = {
      {"a placeholder name too long", "Documents/" + std::string(250, 'p'), nullptr},
      {"a set-aside name too long", "Documents/" + longest + "x", nullptr},
      {"a Unicode space at the end", "Documents/nb\u00a0", nullptr},
      {"not UTF-8", "Documents/\xff", nullptr},
      {"the account file's name", ".identity", nullptr},
      {"a file of the user's under the placeholder's name", "Documents/u",
       [](EvictionTest& t) { t.files.Write(t.folder, "Documents/.u.icloud", "mine"); }},
      {"a file of the user's under the set-aside name", "Documents/v",
       [](EvictionTest& t) { t.files.Write(t.folder, "Documents/.v.orvo-pending", "mine"); }},
      {"a linked ignore list", "Documents/w", [](EvictionTest& t) { t.files.ignoreListIsLink = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Uploaded(c.name);
    if (c.arrange) c.arrange(*this);
    const auto before = files.files;
    EXPECT_FALSE(Evict(folder + "/" + c.name).ok());
    EXPECT_EQ(files.files.size(), before.size());
    EXPECT_EQ(files.Find(folder, c.name)->bytes, "content");
    EXPECT_EQ(syncthing.setIgnoresCalls, 0);
    files.ignoreListIsLink = false;
  }
  // The longest name that fits both hidden names is evicted.
  Uploaded("Documents/" + longest);
  EXPECT_TRUE(Evict(folder + "/Documents/" + longest).ok());
}

TEST_F(EvictionTest, TheWaitForSyncthingHoldsNoLockOfTheFile) {
  syncthing.onIgnoresSet = nullptr;
  int asked = 0;
  syncthing.onFile = [&](const std::string& id, const std::string& name) {
    if (++asked == 3) syncthing.index[id][name].local.ignored = syncthing.Evicted(id, name);
  };
  ASSERT_TRUE(Evict(folder + "/Documents/a.txt").ok());
  EXPECT_GT(pauses, 0);
  EXPECT_FALSE(lockedWhileWaiting);
}

TEST_F(EvictionTest, ALineSyncthingNeverTakesUpIsTakenBackAndTheFileStays) {
  syncthing.onIgnoresSet = nullptr;
  EXPECT_FALSE(Evict(folder + "/Documents/a.txt").ok());
  EXPECT_FALSE(syncthing.Evicted("docs", "Documents/a.txt"));
  EXPECT_TRUE(files.Find(folder, "Documents/a.txt"));
}

TEST_F(EvictionTest, AWriteDuringTheEvictionIsKeptAndItsLineGoes) {
  struct Case {
    const char* what;
    std::function<void(EvictionTest&)> write;
    bool inLockedStep;
  } cases[] = {
      {"a new file while Syncthing takes the line up",
       [](EvictionTest& t) { t.files.Write(t.folder, "Documents/a.txt", "written meanwhile"); }, false},
      // The same file written in place right before the copy would go.
      {"bytes in place after the placeholder",
       [](EvictionTest& t) {
         FakeFile* file = t.files.Find(t.folder, "Documents/a.txt");
         file->bytes = "written meanwhile";
         file->mtimeNs += 1;
       },
       true},
  };
  const auto ignored = syncthing.onIgnoresSet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EvictionTest& t = *this;
    Uploaded("Documents/a.txt");
    t.files.onEvictStep = nullptr;
    t.syncthing.onIgnoresSet = ignored;
    if (c.inLockedStep) {
      t.files.onEvictStep = [&] { c.write(t); };
    } else {
      t.syncthing.onIgnoresSet = [&](const std::string& id) {
        ignored(id);
        if (t.syncthing.Evicted(id, "Documents/a.txt")) c.write(t);
      };
    }
    EXPECT_FALSE(t.Evict(t.folder + "/Documents/a.txt").ok());
    EXPECT_EQ(t.files.Find(t.folder, "Documents/a.txt")->bytes, "written meanwhile");
    EXPECT_FALSE(t.files.FindPlaceholder(t.folder, "Documents/a.txt"));
    EXPECT_FALSE(t.syncthing.Evicted("docs", "Documents/a.txt"));  // it syncs on
  }
}

}  // namespace
}  // namespace orvo::sync
