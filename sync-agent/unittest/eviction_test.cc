// `evict`: refusals leave everything as it was; the order is line, ignored, delete.
#include <gtest/gtest.h>

#include "eviction.h"
#include "fake_cloud_files.h"
#include "fake_syncthing.h"

namespace orvo::sync {
namespace {

using testing::FakeCloudFiles;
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
  Status Evict(const std::string& path) {
    return EvictFile(syncthing, files, path, [this] { return ++pauses < 50; });
  }

  FakeSyncthing syncthing;
  FakeCloudFiles files;
  std::string folder;
  int pauses = 0;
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

TEST_F(EvictionTest, ALineSyncthingNeverTakesUpIsTakenBackAndTheFileStays) {
  syncthing.onIgnoresSet = nullptr;
  EXPECT_FALSE(Evict(folder + "/Documents/a.txt").ok());
  EXPECT_FALSE(syncthing.Evicted("docs", "Documents/a.txt"));
  EXPECT_TRUE(files.Find(folder, "Documents/a.txt"));
}

TEST_F(EvictionTest, AWriteDuringTheEvictionIsKept) {
  syncthing.onIgnoresSet = [this](const std::string& id) {
    syncthing.index[id]["Documents/a.txt"].local.ignored = true;
    files.Write(folder, "Documents/a.txt", "written meanwhile");
  };
  EXPECT_FALSE(Evict(folder + "/Documents/a.txt").ok());
  EXPECT_EQ(files.Find(folder, "Documents/a.txt")->bytes, "written meanwhile");
  EXPECT_FALSE(files.FindPlaceholder(folder, "Documents/a.txt"));
}

}  // namespace
}  // namespace orvo::sync
