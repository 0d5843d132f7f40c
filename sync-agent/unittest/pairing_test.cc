// Pairing through the scripted Syncthing: device ids are checked before anything is
// saved, the cloud root becomes one folder with the settings the sync protocol needs,
// a folder over the same files is refused, and unpairing deletes nothing.
#include <gtest/gtest.h>

#include "device_id.h"
#include "fake_syncthing.h"
#include "pairing.h"

namespace orvo::sync {
namespace {

using nlohmann::json;
using testing::FakeSyncthing;

// Ids as `syncthing generate` made them.
const std::string kMe = "JZKOIAQ-WHIZXKQ-RISQFKY-UQFAOZD-KGSS65Q-4UAJOUE-MGM6IUI-2TMD6AG";
// Both ids keep their dashes, seven groups of seven characters for 63 characters in all.
const std::string kPeer = "5YUTB54-6EKZSTZ-A4CH6J6-G5UOPJC-ZRGGDG4-55ACVCA-ITYGMXB-4U5GCQP";
// The cloud root the pairing tests share; folders are judged by where their paths lie relative to
// it.
const std::string kRoot = "/home/u/.local/share/CloudDocuments";

// Every form accepted here must come back as exactly kPeer, so canonical form means upper case
// with dashes.
TEST(DeviceIdTest, TakesWhatPeopleTypeAndRefusesEveryMistypedCharacter) {
  struct Case {
    std::string typed;
    bool valid;
  };
  // Cutting the last character of the 63 leaves 62, and appending one makes 64; both lengths are
  // refused.
  const std::vector<Case> cases = {
      {kPeer, true},
      {"5yutb546ekzstza4ch6j6g5uopjczrggdg455acvcaitygmxb4u5gcqp", true},  // lower case, no dashes
      {" 5YUTB54 6EKZSTZ A4CH6J6 G5U0PJC ZRGGDG4 55ACVCA 1TYGMXB 4U5GCQP ", true},  // spaces, 0 for O, 1 for I
      {"", false},
      {kPeer.substr(0, 62), false},         // one character short
      {kPeer + "A", false},                 // one too many
      {"5YUTB54-6EKZSTZ-A4CH6J6-G5UOPJC-ZRGGDG4-55ACVCA-ITYGMXB-4U5GCQ9", false},  // not base32
  };
  for (const Case& c : cases) {
    Result<std::string> id = CanonicalDeviceId(c.typed);
    EXPECT_EQ(id.ok(), c.valid) << c.typed;
    if (c.valid) {
      EXPECT_EQ(*id, kPeer) << c.typed;
    }
  }
  // Every single wrong character is caught by its group's check character.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  for (size_t at = 0; at < kPeer.size(); ++at) {
    // Dashes are separators, not id characters, so they are never changed.
    if (kPeer[at] == '-') continue;
    std::string typo = kPeer;
    // The shift is 1 plus at % 30, so between 1 and 30 and never a multiple of 32; the replacement
    // is always a different base32 character. For at = 0 the '5' at index 29 moves by 1 to '6'.
    typo[at] = alphabet[(alphabet.find(kPeer[at]) + 1 + at % 30) % 32];
    EXPECT_FALSE(CanonicalDeviceId(typo).ok()) << typo;
  }
}

// Starts each test with this device already known and with device and folder defaults that Pair
// must build on.
class PairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st.myId = kMe;
    // Only this device is configured, so the peer added by Pair becomes the second entry.
    st.deviceConfigs = json::array({{{"deviceID", kMe}, {"name", "desk"}, {"addresses", {"dynamic"}}}});
    st.defaults["device"] = {{"deviceID", ""}, {"name", ""}, {"addresses", {"dynamic"}}, {"compression", "metadata"},
                             {"paused", false}};
    // Syncthing's defaults carry settings this program does not know: they must survive.
    st.defaults["folder"] = {{"id", ""},        {"path", "~"},          {"type", "sendreceive"},
                             {"devices", json::array({{{"deviceID", kMe}}})},
                             {"maxConflicts", 10}, {"fsWatcherEnabled", false}, {"syncXattrs", true},
                             {"rescanIntervalS", 3600}, {"minDiskFree", {{"value", 1}, {"unit", "%"}}}};
  }
  // Leaves both optional members empty, so the request asks for no name and no address.
  PairRequest Request(const std::string& device = kPeer) { return {kMe, device, std::nullopt, std::nullopt, kRoot}; }
  // at() throws if the folder was never saved, which fails the test loudly instead of inserting an
  // empty object.
  json Folder(const std::string& id) { return st.folderSettings.at(id); }

  FakeSyncthing st;
};

TEST_F(PairingTest, SharesTheWholeCloudRootOnceWithTheSettingsItNeeds) {
  PairRequest request = Request("5yutb546ekzstza4ch6j6g5uopjczrggdg455acvcaitygmxb4u5gcqp");
  request.name = "laptop";
  // The id was typed in lower case without dashes; the saved device must still carry the canonical
  // kPeer.
  Result<Paired> paired = Pair(st, request);
  ASSERT_TRUE(paired.ok()) << paired.error();
  EXPECT_EQ(paired->device, kPeer);
  EXPECT_TRUE(paired->deviceAdded && paired->folderAdded);

  ASSERT_EQ(st.deviceConfigs.size(), 2u);
  EXPECT_EQ(st.deviceConfigs[1]["deviceID"], kPeer);
  EXPECT_EQ(st.deviceConfigs[1]["name"], "laptop");
  // Name, addresses and compression come from the device defaults or the request, not from the
  // existing device entry.
  EXPECT_EQ(st.deviceConfigs[1]["addresses"], json::array({"dynamic"}));
  EXPECT_EQ(st.deviceConfigs[1]["compression"], "metadata");

  const json folder = Folder(kCloudFolderId);
  EXPECT_EQ(folder["path"], kRoot);
  EXPECT_EQ(folder["type"], "sendreceive");
  // The default of 10 is replaced by -1, and the watcher and xattr settings are flipped, while
  // rescanIntervalS and minDiskFree pass through from the defaults.
  EXPECT_EQ(folder["maxConflicts"], -1);
  EXPECT_EQ(folder["fsWatcherEnabled"], true);
  EXPECT_EQ(folder["syncXattrs"], false);
  EXPECT_EQ(folder["rescanIntervalS"], 3600);
  EXPECT_EQ(folder["minDiskFree"]["unit"], "%");
  ASSERT_EQ(st.folders.size(), 1u);
  // The peer is added after this device, keeping the defaults' member list first.
  EXPECT_EQ(st.folders[0].devices, (std::vector<std::string>{kMe, kPeer}));

  // Pairing again changes nothing; a new address goes first, before discovery.
  const int changes = st.configChanges;
  ASSERT_TRUE(Pair(st, Request()).ok());
  // An identical pairing changes nothing, so no PutDevice or PutFolder is sent.
  EXPECT_EQ(st.configChanges, changes);
  request = Request();
  request.address = "tcp://192.0.2.7:22000";
  ASSERT_TRUE(Pair(st, request).ok());
  // The new address is placed ahead of "dynamic", and the name set at the first pairing is kept.
  EXPECT_EQ(st.deviceConfigs[1]["addresses"], json::array({"tcp://192.0.2.7:22000", "dynamic"}));
  EXPECT_EQ(st.deviceConfigs[1]["name"], "laptop");
  EXPECT_EQ(st.folders.size(), 1u);
}

TEST_F(PairingTest, MendsTheCloudFolderItFindsAndKeepsItsOtherDevices) {
  const std::string third = "MFZWI3D-BONSGYC-YLTMRWG-C43ENR5-QXGG7RM-2VGI3OD-PMPZQ4E-G4XVPQB";
  st.deviceConfigs.push_back({{"deviceID", third}});
  // The trailing slash still names the root, and the existing receive-only folder is mended in
  // place rather than refused.
  st.AddFolder(kCloudFolderId, kRoot + "/", {kMe, third}).type = "receiveonly";
  st.folders.back().maxConflicts = 0;
  st.folderSettings[kCloudFolderId] = {{"id", kCloudFolderId}, {"versioning", {{"type", "simple"}}}};
  ASSERT_TRUE(Pair(st, Request()).ok());
  const json folder = Folder(kCloudFolderId);
  EXPECT_EQ(folder["type"], "sendreceive");
  EXPECT_EQ(folder["maxConflicts"], -1);  // 0 would keep no conflict copy at all
  EXPECT_EQ(folder["versioning"]["type"], "simple");
  // The third device already shared the folder and stays; the peer is appended after it.
  EXPECT_EQ(st.folders[0].devices, (std::vector<std::string>{kMe, third, kPeer}));
}

TEST_F(PairingTest, RefusesBeforeChangingAnything) {
  struct Case {
    std::string what;
    std::function<void(FakeSyncthing&, PairRequest&)> script;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"a mistyped id", [](FakeSyncthing&, PairRequest& r) { r.device[3] = 'Q'; }, "mistyped"},
      {"this device's own id", [](FakeSyncthing&, PairRequest& r) { r.device = kMe; }, "own id"},
      {"an address without a scheme", [](FakeSyncthing&, PairRequest& r) { r.address = "192.0.2.7:22000"; },
       "tcp://HOST:PORT"},
      {"the root shared under another id",
       [](FakeSyncthing& s, PairRequest&) { s.AddFolder("abcd-1234", kRoot, {kMe}); }, "\"abcd-1234\""},
      {"a container shared on its own",
       [](FakeSyncthing& s, PairRequest&) { s.AddFolder("docs", kRoot + "/docs", {kMe}); }, "remove that folder"},
      {"a folder holding the root", [](FakeSyncthing& s, PairRequest&) { s.AddFolder("home", "/home/u", {kMe}); },
       "\"home\""},
      {"the cloud folder's id used elsewhere",
       [](FakeSyncthing& s, PairRequest&) { s.AddFolder(kCloudFolderId, "/srv/other", {kMe}); }, "/srv/other"},
      {"Syncthing down", [](FakeSyncthing& s, PairRequest&) { s.down = true; }, "connection refused"},
      // Replies of the wrong shape are refused, never followed.
      {"device defaults that are a list", [](FakeSyncthing& s, PairRequest&) { s.defaults["device"] = json::array(); },
       "not a JSON object"},
      {"folder defaults that are a string",
       [](FakeSyncthing& s, PairRequest&) { s.defaults["folder"] = "x"; }, "not a JSON object"},
  };
  for (const Case& c : cases) {
    // Each case gets a copy of the fixture's fake, so one script never leaks into the next.
    FakeSyncthing fresh = st;
    PairRequest request = Request();
    c.script(fresh, request);
    Result<Paired> paired = Pair(fresh, request);
    ASSERT_FALSE(paired.ok()) << c.what;
    EXPECT_NE(paired.error().find(c.says), std::string::npos) << c.what << ": " << paired.error();
    // Bad folder defaults are found only after the device was saved, so that case alone may have
    // made a change.
    if (c.what.find("folder defaults") == std::string::npos) {
      EXPECT_EQ(fresh.configChanges, 0) << c.what;  // (the device goes in before the folder is looked at)
    }
  }
  // Devices and folders whose members are of the wrong type are passed over.
  FakeSyncthing odd = st;
  // The bad entries must be skipped, not make pairing fail.
  odd.deviceConfigs.push_back({{"deviceID", 42}, {"name", json::array()}});
  odd.deviceConfigs.push_back("not an object");
  EXPECT_TRUE(Pair(odd, Request()).ok());
  // A folder elsewhere is no obstacle.
  st.AddFolder("photos", "/home/u/Photos", {kMe});
  EXPECT_TRUE(Pair(st, Request()).ok());
}

TEST_F(PairingTest, AChangeMadeAtTheSameMomentThatUndoesItIsMadeAgain) {
  // Another program saves the folder list it read before: this device's change is lost.
  auto undo = [&](std::vector<std::string> devices, int times) {
    // Every PutFolder runs this hook after saving; while `times` lasts it puts the listed devices
    // back, so the saved change is lost as if another program had written over it.
    st.onFolderPut = [this, devices, times](const std::string& id) mutable {
      if (times-- <= 0) return;
      for (FolderConfig& f : st.folders) {
        if (f.id == id) f.devices = devices;
      }
    };
  };
  // Two saves in a row are undone, so pairing succeeds only because it reads the folder back and
  // tries again.
  undo({kMe}, 2);
  ASSERT_TRUE(Pair(st, Request()).ok());
  EXPECT_EQ(st.folders[0].devices, (std::vector<std::string>{kMe, kPeer}));

  undo({kMe, kPeer}, 1);
  // The undo puts the peer back once, and unpairing must notice and remove it again.
  Result<Unpaired> unpaired = Unpair(st, kMe, kPeer, kRoot);
  ASSERT_TRUE(unpaired.ok()) << unpaired.error();
  EXPECT_EQ(st.folders[0].devices, (std::vector<std::string>{kMe}));
  EXPECT_TRUE(unpaired->deviceRemoved);

  // Undone every time: it gives up, saying why, instead of going on for ever.
  undo({kMe}, 1000);
  Result<Paired> paired = Pair(st, Request());
  ASSERT_FALSE(paired.ok());
  EXPECT_NE(paired.error().find("run the command again"), std::string::npos);
}

TEST_F(PairingTest, UnpairingStopsSharingTheCloudAndKeepsTheDeviceWhileOtherFoldersUseIt) {
  ASSERT_TRUE(Pair(st, Request()).ok());
  st.AddFolder("docs", kRoot + "/docs", {kMe, kPeer});  // a container shared by hand
  st.AddFolder("photos", "/home/u/Photos", {kMe, kPeer});

  Result<Unpaired> unpaired = Unpair(st, kMe, kPeer, kRoot);
  ASSERT_TRUE(unpaired.ok()) << unpaired.error();
  // The cloud folder and the container inside the root are unshared, but not Photos, which lies
  // outside the root.
  EXPECT_EQ(unpaired->unshared, (std::vector<std::string>{kCloudFolderId, "docs"}));
  // The device stays because Photos still shares with it.
  EXPECT_FALSE(unpaired->deviceRemoved);
  ASSERT_EQ(st.folders.size(), 3u);  // no folder removed
  EXPECT_EQ(st.folders[0].devices, (std::vector<std::string>{kMe}));
  EXPECT_EQ(st.folders[1].devices, (std::vector<std::string>{kMe}));
  EXPECT_EQ(st.folders[2].devices, (std::vector<std::string>{kMe, kPeer}));

  // Removes Photos, the last folder using the peer, so the next unpair may remove the device.
  st.folders.pop_back();
  unpaired = Unpair(st, kMe, kPeer, kRoot);
  ASSERT_TRUE(unpaired.ok()) << unpaired.error();
  EXPECT_TRUE(unpaired->unshared.empty());
  EXPECT_TRUE(unpaired->deviceRemoved);
  EXPECT_EQ(st.deviceConfigs.size(), 1u);

  const int changes = st.configChanges;
  unpaired = Unpair(st, kMe, kPeer, kRoot);  // nothing left to undo
  ASSERT_TRUE(unpaired.ok());
  EXPECT_FALSE(unpaired->deviceRemoved);
  // A third unpair finds nothing to change and sends no configuration request.
  EXPECT_EQ(st.configChanges, changes);
  // The device id is checked before anything else, so a malformed id fails outright.
  EXPECT_FALSE(Unpair(st, kMe, "not-an-id", kRoot).ok());
}

// Builds a local folder status from just the state and the counts the exchange looks at.
FolderStatus Local(std::string state, std::int64_t items = 0, std::int64_t bytes = 0) {
  FolderStatus status;
  status.state = std::move(state);
  status.needItems = items;
  status.needBytes = bytes;
  return status;
}

// The members are in order percent, items, bytes and the remote state; an empty remote state is
// the default.
Completion Remote(double percent, std::int64_t items = 0, std::int64_t bytes = 0, std::string remoteState = "") {
  return {percent, items, bytes, std::move(remoteState)};
}

TEST_F(PairingTest, TheFirstExchangeIsDoneOnlyWhenConnectedAndNothingIsLeftEitherWay) {
  struct Case {
    bool connected;
    FolderStatus local;
    Completion remote;
    bool done;
  };
  const std::vector<Case> cases = {
      {false, Local("idle"), Remote(100), false},
      {true, Local("idle"), Remote(100), true},
      {true, Local("idle"), Remote(100, 0, 0, "valid"), true},
      {true, Local("idle"), Remote(100, 0, 0, "unknown"), false},  // its index has not come yet
      {true, Local("syncing", 2, 2048), Remote(100), false},
      {true, Local("scanning"), Remote(100), false},
      {true, Local("idle"), Remote(50, 3, 900), false},
  };
  for (const Case& c : cases) {
    st.peers[kPeer].connected = c.connected;
    st.folderStatus[kCloudFolderId] = c.local;
    st.completion[kCloudFolderId][kPeer] = c.remote;
    Result<Exchange> exchange = ExchangeWith(st, kPeer);
    ASSERT_TRUE(exchange.ok());
    EXPECT_EQ(exchange->done, c.done) << DescribeExchange(*exchange);
  }
  // Three local items of 1,500,000 bytes and one remote item of 20 bytes make the description
  // below.
  st.peers[kPeer].connected = true;
  st.folderStatus[kCloudFolderId] = Local("syncing", 3, 1'500'000);
  st.completion[kCloudFolderId][kPeer] = Remote(80, 1, 20);
  // 1,500,000 bytes reads as 1.5 MB, using units of 1,000,000 bytes; one item reads "file", more
  // read "files".
  EXPECT_EQ(DescribeExchange(*ExchangeWith(st, kPeer)), "connected; fetching 3 files (1.5 MB), sending 1 file (20 B)");
}

}  // namespace
}  // namespace orvo::sync
