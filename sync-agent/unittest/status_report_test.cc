// The status report from the scripted Syncthing and cloud folder: what it counts per
// folder, the devices, and the JSON the host application reads; and the daemon's
// health record on a real folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fake_cloud_files.h"
#include "fake_syncthing.h"
#include "platform/linux/file_health_record.h"
#include "status_report.h"

namespace orvo::sync {
namespace {

using nlohmann::json;
using testing::FakeCloudFiles;
using testing::FakeSyncthing;

TEST(StatusReportTest, CountsWhatIsNotUploadedCloudOnlyInConflictAndFailing) {
  FakeSyncthing st;
  FakeCloudFiles files;
  const std::string root = files.root;
  const std::string folder = root + "/docs";
  // Three devices are configured, and ME is this device. So the report's device list holds only
  // PEER and AWAY, in the order they were configured.
  st.deviceConfigs = json::array({{{"deviceID", "ME"}, {"name", "me"}},
                                  {{"deviceID", "PEER"}, {"name", "laptop"}},
                                  {{"deviceID", "AWAY"}, {"name", ""}}});
  st.peers["ME"] = {};
  // Each peer entry is a connected flag, an address and a last-seen time in nanoseconds.
  // 1'700'000'000'000'000'000 ns is 1'700'000'000 s, which the JSON shows as 2023-11-14T22:13:20Z.
  st.peers["PEER"] = {true, "127.0.0.1:22000", 1'700'000'000'000'000'000};
  // AWAY is offline, last seen at 1'600'000'000 s, which both the JSON and the table show as
  // 2020-09-13T12:26:40Z.
  st.peers["AWAY"] = {false, "", 1'600'000'000'000'000'000};
  st.AddFolder("docs", folder, {"ME", "PEER"});
  // This folder's path lies outside the fake cloud root, so the report leaves it out entirely.
  st.AddFolder("elsewhere", "/home/u/Photos", {"ME", "PEER"});
  st.folderStatus["docs"].state = "syncing";
  // The one folder error shows up twice: as an entry in the JSON errors array and as an "error:"
  // line in the table.
  st.errors["docs"] = {{"Documents/locked.txt", "permission denied"}};

  // Only sent.txt carries uploaded=1, so it is not among the two files the report counts as not
  // uploaded.
  files.Write(folder, "Documents/sent.txt", "a").attributes["uploaded"] = "1";
  files.Write(folder, "Documents/new.txt", "b");
  // The .sync-conflict- name makes this the folder's one counted conflict copy.
  files.Write(folder, "Documents/new.sync-conflict-20260101-101010-PEERXXX.txt", "c");
  // A placeholder is what the report counts as cloud-only, giving cloudOnly 1.
  ASSERT_TRUE(files.MakePlaceholder(folder, "Documents/away.txt").ok());

  // The agent's start time is the same 1'700'000'000 s as PEER's last sighting. The missing last
  // full pass becomes JSON null.
  const StatusReport report = GatherStatus(st, files, root, AgentHealth{true, 42, 1'700'000'000'000'000'000, std::nullopt});
  const json out = StatusJson(report);
  EXPECT_EQ(out["syncthing"]["running"], true);
  EXPECT_EQ(out["device"], "ME");
  EXPECT_EQ(out["agent"], json({{"running", true},
                                {"pid", 42},
                                {"startedAt", "2023-11-14T22:13:20Z"},
                                {"lastFullPass", nullptr}}));
  ASSERT_EQ(out["devices"].size(), 2u);  // this device is not one of the others
  EXPECT_EQ(out["devices"][0], json({{"id", "PEER"},
                                     {"name", "laptop"},
                                     {"connected", true},
                                     {"address", "127.0.0.1:22000"},
                                     {"lastSeen", "2023-11-14T22:13:20Z"}}));
  EXPECT_EQ(out["devices"][1]["connected"], false);
  EXPECT_EQ(out["devices"][1]["lastSeen"], "2020-09-13T12:26:40Z");
  ASSERT_EQ(out["folders"].size(), 1u);  // only what lies in the cloud
  EXPECT_EQ(out["folders"][0], json({{"id", "docs"},
                                     {"path", folder},
                                     {"state", "syncing"},
                                     {"sharedWith", {"PEER"}},
                                     {"notUploaded", 2},
                                     {"cloudOnly", 1},
                                     {"conflictCopies", 1},
                                     {"errors", {{{"path", "Documents/locked.txt"}, {"message", "permission denied"}}}}}));

  // The table is plain text, so the checks look for phrases. Note the singular "conflict copy" and
  // "error" when the count is one.
  const std::string table = StatusTable(report);
  for (const char* shown : {"running", "laptop", "connected", "offline, last seen 2020-09-13T12:26:40Z",
                            "2 files not uploaded, 1 cloud-only, 1 conflict copy, 1 error",
                            "error: Documents/locked.txt: permission denied"}) {
    EXPECT_NE(table.find(shown), std::string::npos) << shown << " in\n" << table;
  }

  // Many errors: the table shows a few, the JSON every one.
  st.errors["docs"].assign(40, {"Documents/x", "no space left on device"});
  // A default AgentHealth is enough here, since only the folder errors are checked.
  const StatusReport many = GatherStatus(st, files, root, {});
  EXPECT_EQ(StatusJson(many)["folders"][0]["errors"].size(), 40u);
  // With 40 errors the table lists five and sums up the other 35 in one line.
  EXPECT_NE(StatusTable(many).find("and 35 more errors"), std::string::npos) << StatusTable(many);
}

TEST(StatusReportTest, SyncthingDownStillReportsTheAgent) {
  FakeSyncthing st;
  // A down fake Syncthing answers nothing. The report then carries a "connection refused" error
  // and empty device and folder lists.
  st.down = true;
  FakeCloudFiles files;
  // The agent is reported from its health alone: not running, no pid or start time, but a last
  // full pass at 1'600'000'000 s.
  const StatusReport report = GatherStatus(st, files, files.root, AgentHealth{false, {}, {}, 1'600'000'000'000'000'000});
  const json out = StatusJson(report);
  EXPECT_EQ(out["syncthing"]["running"], false);
  EXPECT_EQ(out["syncthing"]["error"], "connection refused");
  EXPECT_EQ(out["agent"]["running"], false);
  EXPECT_EQ(out["agent"]["lastFullPass"], "2020-09-13T12:26:40Z");
  EXPECT_EQ(out["devices"], json::array());
  EXPECT_EQ(out["folders"], json::array());
  EXPECT_NE(StatusTable(report).find("Syncthing:  not answering"), std::string::npos);
}

TEST(HealthRecordTest, RunningWhileTheDaemonHoldsItAndTheLastPassOutlivesIt) {
  // mkdtemp replaces the XXXXXX in place, so pattern then names the directory it created.
  char pattern[] = "/tmp/orvo-health-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = std::string(pattern) + "/orvo-sync-agent";
  // The reader is a second record on the same folder and sees only what the daemon object writes
  // there.
  FileHealthRecord reader(folder);
  EXPECT_FALSE(reader.Read().running);  // nothing there yet
  {
    // The daemon record lives only until the closing brace. Its destruction is what turns running
    // off and clears the pid.
    FileHealthRecord daemon(folder);
    ASSERT_TRUE(daemon.Started().ok());
    AgentHealth health = reader.Read();
    EXPECT_TRUE(health.running);
    // The daemon object runs in this process, so its pid is the test's own.
    EXPECT_EQ(health.pid, static_cast<int>(getpid()));
    EXPECT_FALSE(health.lastFullPassNs);
    ASSERT_TRUE(daemon.FullPassDone().ok());
    EXPECT_TRUE(reader.Read().lastFullPassNs);
  }
  const AgentHealth after = reader.Read();
  EXPECT_FALSE(after.running);
  EXPECT_FALSE(after.pid);
  // The last full pass stays in the folder after the daemon is gone.
  EXPECT_TRUE(after.lastFullPassNs);
  // A daemon started again keeps the last pass until it makes its own.
  FileHealthRecord again(folder);
  // Starting again marks the agent running but must not clear the earlier pass time.
  ASSERT_TRUE(again.Started().ok());
  EXPECT_EQ(reader.Read().lastFullPassNs, after.lastFullPassNs);
  // Removes the whole temporary directory, health record included.
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace orvo::sync
