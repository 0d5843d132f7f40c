// What the proc file system tells about a process, read from a fake root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/atspi/process_identity.h"

namespace selection_helper::atspi {
namespace {

namespace fs = std::filesystem;

class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("proc-root-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path process(int pid, char state = 'S', const std::string& comm = "editor") {
    const fs::path dir = root_ / "proc" / std::to_string(pid);
    fs::create_directories(dir / "root");
    write(dir / "stat", std::to_string(pid) + " (" + comm + ") " + state + " 1 1 1 0 -1");
    write(dir / "comm", comm + "\n");
    return dir;
  }
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path root_;
};

std::optional<std::string> noPublishedId() { return std::nullopt; }

TEST_F(FakeProc, RunningMeansPresentAndNotAZombie) {
  process(10, 'S');
  process(11, 'T');  // stopped: still running
  process(12, 'Z');
  process(13, 'R', "odd) Z (name");  // the name may hold parentheses and state letters
  EXPECT_TRUE(processIsRunning(root_, 10));
  EXPECT_TRUE(processIsRunning(root_, 11));
  EXPECT_FALSE(processIsRunning(root_, 12));
  EXPECT_TRUE(processIsRunning(root_, 13));
  EXPECT_FALSE(processIsRunning(root_, 14));
  EXPECT_FALSE(processIsRunning(root_, 0));
  EXPECT_FALSE(processIsRunning(root_, -1));
}

TEST_F(FakeProc, StartTimeIsTheTwentySecondFieldOfARunningProcess) {
  const std::string fields = " 1 1 1 0 -1 4194304 100 0 0 0 5 3 0 0 20 0 1 0 ";
  write(process(20, 'S', "a) b") / "stat", "20 (a) b) S" + fields + "987654 1000 200");
  write(process(21, 'Z') / "stat", "21 (z) Z" + fields + "5 1000 200");
  process(22, 'S');  // a stat cut short
  EXPECT_EQ(processStartTime(root_, 20), 987654u);
  EXPECT_EQ(processStartTime(root_, 21), std::nullopt);
  EXPECT_EQ(processStartTime(root_, 22), std::nullopt);
  EXPECT_EQ(processStartTime(root_, 23), std::nullopt);
}

TEST(SystemdUnit, ApplicationIdsOfLaunchedApplications) {
  struct Case {
    const char* cgroup;
    std::optional<std::string> id;
  };
  const std::string slice = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";
  for (const Case& c : {
           Case{"app-gnome-org.gnome.TextEditor-4242.scope", "org.gnome.TextEditor"},
           Case{"app-org.kde.kate@0d1f2a.service", "org.kde.kate"},
           Case{"app-org.kde.kate.service", "org.kde.kate"},
           Case{"app-flatpak-org.mozilla.firefox-1234.scope", "org.mozilla.firefox"},
           Case{"app-gnome-org.example.My\\x2dApp-99.scope", "org.example.My-App"},
           Case{"app-gnome-firefox-1234.scope", std::nullopt},  // a desktop id, not reverse DNS
           Case{"session-2.scope", std::nullopt},
           Case{"vte-spawn-1b2c.scope", std::nullopt},
       }) {
    EXPECT_EQ(systemdUnitApplicationId(slice + c.cgroup + "\n"), c.id) << c.cgroup;
  }
  // The innermost application unit wins; only the unified hierarchy is read.
  EXPECT_EQ(systemdUnitApplicationId("0::/user.slice/app-org.a.Outer-1.scope/app-org.b.Inner-2.scope"),
            "org.b.Inner");
  EXPECT_EQ(systemdUnitApplicationId("1:name=systemd:/app-org.a.Old-1.scope\n"), std::nullopt);
}

TEST(FlatpakInfo, NameOfTheApplicationSectionOnly) {
  EXPECT_EQ(flatpakApplicationId("[Application]\nname=org.gnome.Maps\nruntime=runtime/x\n"),
            "org.gnome.Maps");
  EXPECT_EQ(flatpakApplicationId("[Runtime]\nname=org.gnome.Platform\n"), std::nullopt);
  EXPECT_EQ(flatpakApplicationId("[Instance]\nname=x\n[Application]\nname = org.x.Y \n"), "org.x.Y");
  EXPECT_EQ(flatpakApplicationId(""), std::nullopt);
}

TEST(PublishedApplicationId, TheNameThatMatchesTheExecutableIsPreferred) {
  EXPECT_EQ(chooseApplicationId({"org.xfce.mousepad"}, "mousepad"), "org.xfce.mousepad");
  EXPECT_EQ(chooseApplicationId({"org.b.Other", "org.gnome.Text_Editor", ":1.4"}, "text-editor"),
            "org.gnome.Text_Editor");
  EXPECT_EQ(chooseApplicationId({"org.z.Second", "org.a.First"}, "none"), "org.a.First");
  EXPECT_EQ(chooseApplicationId({":1.7", "org.freedesktop.Notifications", "org.a11y.Bus", "plain"},
                                "notifyd"),
            std::nullopt);
}

TEST(PublishedApplicationId, PerProcessAndPerProfileSuffixesAreDropped) {
  struct Case {
    const char* published;
    const char* stable;
  };
  for (const Case& c : {
           Case{"org.kde.kwrite-24885", "org.kde.kwrite"},
           // Base64 of "/root/.mozilla/firefox/abcd1234.default-esr", "=" written "_".
           Case{"org.mozilla.firefox.L3Jvb3QvLm1vemlsbGEvZmlyZWZveC9hYmNkMTIzNC5kZWZhdWx0LWVzcg__",
                "org.mozilla.firefox"},
           // "+" and "/" written "_" too; a path with a non-ASCII letter.
           Case{"org.mozilla.firefox.L2hvbWUvSsO8cmdlbi8ubW96aWxsYQ__", "org.mozilla.firefox"},
           Case{"org.mozilla.firefox.ZGVmYXVsdA__", "org.mozilla.firefox"},  // "default"
           Case{"org.mozilla.firefox_esr.L2hvbWUvdXNlci9w_X_", "org.mozilla.firefox_esr"},
           // Names stay names, numbered or long ones too.
           Case{"org.xfce.mousepad", "org.xfce.mousepad"},
           Case{"org.gnome.TextEditor", "org.gnome.TextEditor"},
           Case{"org.gnome.SoundRecorder", "org.gnome.SoundRecorder"},
           Case{"org.kde.partitionmanager", "org.kde.partitionmanager"},
           Case{"org.example.Player2", "org.example.Player2"},
           Case{"org.example.app-beta", "org.example.app-beta"},
           Case{"org.example.-12", "org.example.-12"},
           Case{"org.example", "org.example"},
           Case{"org.L3Jvb3QvLm1vemlsbGE_", "org.L3Jvb3QvLm1vemlsbGE_"},  // nothing would stay
       }) {
    EXPECT_EQ(stableApplicationId(c.published), c.stable) << c.published;
  }
  EXPECT_EQ(chooseApplicationId({"org.kde.kwrite-24885"}, "kwrite"), "org.kde.kwrite");
  EXPECT_EQ(chooseApplicationId({"org.mozilla.firefox.ZGVmYXVsdA__"}, "firefox-esr"),
            "org.mozilla.firefox");
}

TEST_F(FakeProc, BundleIdentifierFollowsItsOrder) {
  // Flatpak first: the published id is not even asked for.
  fs::path dir = process(20);
  write(dir / "root" / ".flatpak-info", "[Application]\nname=org.flat.Pak\n");
  write(dir / "cgroup", "0::/app.slice/app-gnome-org.unit.Id-5.scope\n");
  bool asked = false;
  EXPECT_EQ(bundleIdentifierOf(root_, 20, [&] {
              asked = true;
              return std::optional<std::string>("org.published.Id");
            }),
            "org.flat.Pak");
  EXPECT_FALSE(asked);

  // A FIFO or a link in place of the file (inside the process's own root) is not
  // opened for reading, so nothing blocks; the next source answers.
  dir = process(26);
  fs::create_directories(dir / "root");
  ASSERT_EQ(mkfifo((dir / "root" / ".flatpak-info").c_str(), 0600), 0);
  EXPECT_EQ(bundleIdentifierOf(root_, 26, [] { return std::optional<std::string>("org.pub.Id"); }),
            "org.pub.Id");
  dir = process(27);
  write(dir / "flatpak-info", "[Application]\nname=org.not.Mine\n");
  fs::create_directories(dir / "root");
  fs::create_symlink(dir / "flatpak-info", dir / "root" / ".flatpak-info");
  EXPECT_EQ(bundleIdentifierOf(root_, 27, [] { return std::optional<std::string>("org.pub.Id"); }),
            "org.pub.Id");

  // Then what the toolkit publishes, before the systemd unit.
  dir = process(21);
  write(dir / "cgroup", "0::/app.slice/app-gnome-org.unit.Id-5.scope\n");
  EXPECT_EQ(bundleIdentifierOf(root_, 21, [] { return std::optional<std::string>("org.pub.Id"); }),
            "org.pub.Id");
  EXPECT_EQ(bundleIdentifierOf(root_, 21, noPublishedId), "org.unit.Id");

  // Then the executable's name, without the mark of a replaced file.
  dir = process(22);
  fs::create_symlink("/usr/bin/mousepad (deleted)", dir / "exe");
  EXPECT_EQ(bundleIdentifierOf(root_, 22, noPublishedId), "mousepad");

  // An unreadable executable leaves the process name.
  process(23, 'S', "featherpad");
  EXPECT_EQ(bundleIdentifierOf(root_, 23, noPublishedId), "featherpad");

  // A zombie or a missing process has none.
  process(24, 'Z');
  EXPECT_EQ(bundleIdentifierOf(root_, 24, noPublishedId), std::nullopt);
  EXPECT_EQ(bundleIdentifierOf(root_, 25, noPublishedId), std::nullopt);
}

}  // namespace
}  // namespace selection_helper::atspi
