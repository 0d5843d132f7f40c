// From an index entry, the file on disc and what was remembered to the attributes.
#include <gtest/gtest.h>

#include "sync_state.h"

namespace orvo::sync {
namespace {

// Builds the file on disc with size 10, mtime 1000 and, by default, inode 5. These are the same
// numbers Info and heldBefore use, so a case differs only where it sets something else.
DiskFile Disk(std::uint64_t inode = 5) {
  DiskFile disk;
  disk.name = "Documents/a";
  disk.size = 10;
  disk.mtimeNs = 1000;
  disk.inode = inode;
  return disk;
}

// The local and global entries share the disc's size 10 and modified time 1000, with all four
// flags false. An availability of nullopt is Syncthing's null: no connected device holds the file.
FileInfo Info(std::vector<std::string> local, std::vector<std::string> global,
              std::optional<std::vector<std::string>> availability) {
  FileInfo info;
  info.local = {std::move(local), false, false, false, false, 10, 1000};
  info.global = {std::move(global), false, false, false, false, 10, 1000};
  info.availability = std::move(availability);
  return info;
}

// Each row gives the index entry, what was remembered and the connected-peer flag. It also gives
// the expected uploaded, scan and status results for the same disc file.
TEST(Decide, UploadedAndStatusCases) {
  // Matches Disk() in its three numbers and has the local version ME:2, and it was seen uploaded.
  // One row changes the first number to 6, and that alone makes the bytes count as other bytes.
  const Remembered heldBefore{5, 10, 1000, "ME:2", true};
  struct Case {
    const char* what;
    std::optional<FileInfo> info;
    std::optional<Remembered> before;
    bool uploaded;
    bool scan;
    std::optional<std::string> status;
    // Defaults to false, so rows that leave it out describe every peer as away.
    bool peerConnected = false;
  } cases[] = {
      {"not indexed yet", std::nullopt, std::nullopt, false, true, std::nullopt},
      {"held by a connected peer", Info({"ME:2"}, {"ME:2"}, {{"PEER"}}), std::nullopt, true, false, std::nullopt},
      {"only this device holds it", Info({"ME:2"}, {"ME:2"}, {{"ME"}}), std::nullopt, false, false, std::nullopt},
      {"peers offline, this version seen held", Info({"ME:2"}, {"ME:2"}, std::nullopt), heldBefore, true, false,
       std::nullopt},
      {"peers offline, another version was held", Info({"ME:3"}, {"ME:3"}, std::nullopt), heldBefore, false,
       false, std::nullopt},
      {"peers offline, same version but other bytes", Info({"ME:2"}, {"ME:2"}, std::nullopt),
       Remembered{6, 10, 1000, "ME:2", true}, false, false, std::nullopt},
      {"a newer version arrived while every peer is away", Info({"ME:2"}, {"ME:2", "PEER:1"}, std::nullopt),
       heldBefore, true, false, "downloaded"},
      // A connected peer answers for itself: what it no longer holds (it evicted the
      // file) is not held, whatever was seen before.
      {"seen held, a peer connected that does not hold it", Info({"ME:2"}, {"ME:2"}, std::nullopt), heldBefore,
       false, false, std::nullopt, true},
      {"seen held, a connected peer lists only this device", Info({"ME:2"}, {"ME:2"}, {{"ME"}}), heldBefore, false,
       false, std::nullopt, true},
      {"a newer version is being pulled from a connected peer", Info({"ME:2"}, {"ME:2", "PEER:1"}, {{"PEER"}}),
       heldBefore, false, false, "downloaded", true},
      {"held now by a connected peer", Info({"ME:2"}, {"ME:2"}, {{"PEER"}}), std::nullopt, true, false,
       std::nullopt, true},
      // Syncthing's stand-in id for this device is this device.
      {"only the stand-in id", Info({"ME:2"}, {"ME:2"}, {{"7777777-777777N-7777777-777777N-7777777-777777N-7777777-77777Q4"}}),
       std::nullopt, false, false, std::nullopt, true},
  };
  for (const Case& c : cases) {
    // ME is this device's id, and no upload error is passed. For example, with peers offline,
    // version ME:3 against a remembered ME:2 does not inherit the earlier held state, so uploaded
    // is false.
    Decision d = Decide(Disk(), c.info, c.before, "ME", c.peerConnected, std::nullopt);
    EXPECT_EQ(d.state.uploaded, c.uploaded) << c.what;
    EXPECT_EQ(d.needsScan, c.scan) << c.what;
    EXPECT_EQ(d.state.status, c.status) << c.what;
  }
}

// A connected peer holds this version and memory says uploaded. Even so, an index that is older
// than the disc forces a scan and withholds uploaded.
TEST(Decide, BytesNotYetScannedAreNeverUploaded) {
  FileInfo info = Info({"ME:2"}, {"ME:2"}, {{"PEER"}});
  info.local.modifiedNs = 999;  // the index knows older bytes than the disc holds
  Decision d = Decide(Disk(), info, Remembered{5, 10, 1000, "ME:2", true}, "ME", false, std::nullopt);
  EXPECT_FALSE(d.state.uploaded);
  EXPECT_TRUE(d.needsScan);
}

TEST(Decide, UploadErrorsKeepTheirCode) {
  // The upload error code passed in, 640, is copied into the state unchanged.
  Decision d = Decide(Disk(), Info({"ME:2"}, {"ME:2", "P:1"}, {{"P"}}), std::nullopt, "ME", false, 640);
  EXPECT_EQ(d.state.uploadError, 640);
  struct Case {
    const char* message;
    std::int64_t code;
  } cases[] = {{"insufficient space in folder docs", 640},
               {"write /x: no space left on device", 640},
               {"permission denied", 4355},
               {"", 4355}};
  // Messages about running out of space map to 640. Anything else, the empty message included,
  // maps to 4355.
  for (const Case& c : cases) EXPECT_EQ(UploadErrorCode(c.message), c.code) << c.message;
}

TEST(Decide, AttributesMatchIgnoresNothingThatDiffers) {
  // A disc file with no attributes matches an empty state.
  DiskFile disk = Disk();
  EXPECT_TRUE(AttributesMatch(disk, SyncState{}));
  // A disc status of "current" still matches a state with no status.
  disk.status = "current";
  EXPECT_TRUE(AttributesMatch(disk, SyncState{}));
  // Once uploaded is "1" on the disc, only a state with uploaded true matches. A status of
  // downloaded in that state breaks the match.
  disk.uploaded = "1";
  EXPECT_FALSE(AttributesMatch(disk, SyncState{}));
  EXPECT_TRUE(AttributesMatch(disk, SyncState{std::nullopt, true, std::nullopt, false}));
  EXPECT_FALSE(AttributesMatch(disk, SyncState{std::string("downloaded"), true, std::nullopt, false}));
  // With downloadRequested set on the disc, the test expects no match, even against a state whose
  // last field is true.
  disk.downloadRequested = true;
  EXPECT_FALSE(AttributesMatch(disk, SyncState{std::nullopt, true, std::nullopt, true}));
}

}  // namespace
}  // namespace orvo::sync
