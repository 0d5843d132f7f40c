// Syncthing's replies, config.xml and the agent's ignore block: shapes from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ignore_lines.h"
#include "platform/linux/syncthing_config.h"
#include "remembered_store.h"
#include "syncthing_json.h"

namespace orvo::sync {
namespace {

TEST(SyncthingReplies, TimesWithFractionsAndOffsets) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ns;
  } cases[] = {
      {"1970-01-01T00:00:01Z", 1'000'000'000},
      {"1970-01-01T00:00:01.5Z", 1'500'000'000},
      {"1970-01-01T01:00:01.000000007+01:00", 1'000'000'007},
      {"1970-01-01T00:00:00.123456789123-00:30", 1800'000'000'000LL + 123'456'789},
      {"1970-01-01T00:00:01", std::nullopt},
      {"1970-13-01T00:00:01Z", std::nullopt},
      {"1970-01-01T00:00:01.Z", std::nullopt},
      {"garbage", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTimeNs(c.text), c.ns) << c.text;
}

TEST(SyncthingReplies, FileEntryWithAndWithoutAvailability) {
  const std::string held = R"({"availability":[{"id":"PEER","fromTemporary":false}],
    "global":{"deleted":false,"ignored":false,"modified":"2026-01-02T03:04:05.5Z","size":3,
              "type":"FILE_INFO_TYPE_FILE","version":["AAA:2","BBB:1"]},
    "local":{"deleted":false,"ignored":true,"modified":"2026-01-02T03:04:05.5Z","size":3,
             "type":"FILE_INFO_TYPE_FILE","version":["AAA:2","BBB:1"]}})";
  Result<FileInfo> info = ParseFile(held);
  ASSERT_TRUE(info);
  ASSERT_TRUE(info->availability);
  EXPECT_EQ(*info->availability, std::vector<std::string>{"PEER"});
  EXPECT_TRUE(info->local.ignored);
  EXPECT_EQ(info->global.version, (std::vector<std::string>{"AAA:2", "BBB:1"}));
  EXPECT_EQ(info->local.size, 3);
  EXPECT_EQ(info->local.modifiedNs, ParseTimeNs("2026-01-02T03:04:05.5Z"));

  Result<FileInfo> alone = ParseFile(R"({"availability":null,"global":{},"local":{}})");
  ASSERT_TRUE(alone);
  EXPECT_FALSE(alone->availability);  // null: no connected device holds it, not "none hold it"

  for (const char* broken : {"", "[]", "{", "nul"}) EXPECT_FALSE(ParseFile(broken)) << broken;
}

TEST(SyncthingReplies, ConnectedDevicesOnly) {
  Result<std::set<std::string>> connected = ParseConnections(
      R"({"total":{},"connections":{"AAA":{"connected":true,"paused":false},"BBB":{"connected":false},"CCC":7}})");
  ASSERT_TRUE(connected);
  EXPECT_EQ(*connected, std::set<std::string>{"AAA"});
  for (const char* broken : {"", "[]", "{"}) EXPECT_FALSE(ParseConnections(broken)) << broken;
}

TEST(SyncthingReplies, FoldersTreeNeedErrorsEventsIgnores) {
  Result<std::vector<FolderConfig>> folders = ParseFolders(
      R"([{"id":"docs","path":"~/c/docs","type":"sendreceive","maxConflicts":-1,"paused":false,
           "devices":[{"deviceID":"ME"},{"deviceID":"PEER"}]},
          {"id":"","path":"/x"}, 7])",
      "/home/u");
  ASSERT_TRUE(folders);
  ASSERT_EQ(folders->size(), 1u);
  EXPECT_EQ((*folders)[0].path, "/home/u/c/docs");
  EXPECT_EQ((*folders)[0].maxConflicts, -1);
  EXPECT_EQ((*folders)[0].devices, (std::vector<std::string>{"ME", "PEER"}));

  Result<std::set<std::string>> tree = ParseBrowse(
      R"([{"name":"Documents","type":"FILE_INFO_TYPE_DIRECTORY","children":[
            {"name":"a.txt","type":"FILE_INFO_TYPE_FILE"},
            {"name":"sub","type":"FILE_INFO_TYPE_DIRECTORY","children":[{"name":"b","type":"FILE_INFO_TYPE_FILE"}]}]},
          {"name":"top","type":"FILE_INFO_TYPE_FILE"}])");
  ASSERT_TRUE(tree);
  EXPECT_EQ(*tree, (std::set<std::string>{"Documents/a.txt", "Documents/sub/b", "top"}));

  Result<std::vector<std::string>> need =
      ParseNeedPage(R"({"progress":[{"name":"a"}],"queued":null,"rest":[{"name":"b"},{}]})");
  ASSERT_TRUE(need);
  EXPECT_EQ(*need, (std::vector<std::string>{"a", "b"}));
  need = ParseNeedPage(R"({"files":[{"name":"c","size":3}],"page":1,"perpage":100000})");  // a remote device's
  ASSERT_TRUE(need);
  EXPECT_EQ(*need, (std::vector<std::string>{"c"}));

  Result<std::vector<FolderError>> errors =
      ParseErrors(R"({"folder":"docs","errors":[{"path":"Documents/a","error":"insufficient space"}]})");
  ASSERT_TRUE(errors);
  ASSERT_EQ(errors->size(), 1u);
  EXPECT_EQ((*errors)[0].path, "Documents/a");

  Result<std::vector<Event>> events = ParseEvents(R"([{"id":4,"type":"LocalIndexUpdated","data":{"folder":"docs"}}])");
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].id, 4);
  EXPECT_TRUE(ParseEvents("null"));

  Result<std::vector<std::string>> ignores = ParseIgnoreLines(R"({"ignore":null,"expanded":null})");
  ASSERT_TRUE(ignores);
  EXPECT_TRUE(ignores->empty());
}

TEST(IgnoreBlock, ExactLinesMatchOneNameOnly) {
  struct Case {
    const char* name;
    std::optional<std::string> line;
  } cases[] = {
      {"Documents/a.txt", "/Documents/a.txt"},
      {"Documents/*[x]?{y}\\", "/Documents/\\*\\[x\\]\\?\\{y\\}\\\\"},
      {"Documents/!not a negation", "/Documents/!not a negation"},
      {"Documents/ends in blank ", std::nullopt},
      // Syncthing trims these from a line's end: "nb" would be ignored in its place.
      {"Documents/nb\u00a0", std::nullopt},
      {"Documents/ideographic\u3000", std::nullopt},
      {"Documents/next line\u0085", std::nullopt},
      {"Documents/nb\u00a0inside", "/Documents/nb\u00a0inside"},
      {"Documents/\xff\xfe not text", std::nullopt},
      {"Documents/cut \xe2\x80", std::nullopt},
      {"Documents/line\nbreak", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ExactLine(c.name), c.line) << c.name;
}

TEST(IgnoreBlock, BlockComesFirstKeepsUserLinesAndRoundTripsNames) {
  IgnoreList list = ParseIgnores({"// mine", "*.bak"});
  EXPECT_FALSE(list.hasBlock);
  list.evicted = {"Documents/a*b.txt", "Documents/plain"};
  const std::vector<std::string> lines = ComposeIgnores(list, /*atRoot=*/true);
  EXPECT_EQ(lines.front().rfind("// orvo-sync-agent: begin", 0), 0u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), (std::vector<std::string>{"// mine", "*.bak"}));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "/.identity"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "(?d).*.icloud"), lines.end());

  IgnoreList again = ParseIgnores(lines);
  EXPECT_TRUE(again.hasBlock);
  EXPECT_EQ(again.evicted, list.evicted);  // "/.identity" is not an evicted file
  EXPECT_EQ(again.userLines, list.userLines);
  EXPECT_EQ(ComposeIgnores(again, true), lines);  // stable: no rewrite on every pass
  // A container folder's block has no ".identity" line (the root holds the account file).
  const std::vector<std::string> container = ComposeIgnores(again, false);
  EXPECT_EQ(std::find(container.begin(), container.end(), "/.identity"), container.end());
}

TEST(IgnoreBlock, UserLinesAreNeverDroppedAndADamagedBlockIsNotEdited) {
  const std::string begin = "// orvo-sync-agent: begin (managed, do not edit)";
  const std::string end = "// orvo-sync-agent: end";
  const std::vector<std::string> users = {"/Private", "#include more", "!/keep", "*.tmp", "(?i)/Case"};
  auto with = [&](std::vector<std::string> head, bool tail = true) {
    if (tail) head.insert(head.end(), users.begin(), users.end());
    return head;
  };
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    bool damaged;
    std::set<std::string> evicted;
  } cases[] = {
      {"the end marker deleted by hand", with({begin, "(?d).*.icloud", "/Documents/a"}), true, {}},
      {"the begin marker deleted by hand", with({"(?d).*.icloud", "/Documents/a", end}), true, {}},
      {"a begin marker twice", with({begin, "/Documents/a", begin, "/Documents/b", end}), true, {}},
      {"a block repeated whole", with({begin, "/Documents/a", end, begin, "/Documents/b", end}), false,
       {"Documents/a", "Documents/b"}},
      {"the user's lines written inside the block",
       {begin, "(?d).*.icloud", "#include more", "!/keep", "*.tmp", "(?i)/Case", "/Documents/a", end, "/Private"},
       false, {"Documents/a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IgnoreList list = ParseIgnores(c.lines);
    EXPECT_EQ(list.damaged, c.damaged);
    if (c.damaged) continue;
    EXPECT_EQ(list.evicted, c.evicted);
    const std::vector<std::string> composed = ComposeIgnores(list, false);
    for (const std::string& line : users) {
      if (!c.evicted.count(line.substr(1))) EXPECT_NE(std::find(composed.begin(), composed.end(), line), composed.end()) << line;
    }
    EXPECT_EQ(std::count(composed.begin(), composed.end(), begin), 1);
    EXPECT_EQ(ComposeIgnores(ParseIgnores(composed), false), composed);
  }
}

TEST(SyncthingConfig, GuiAddressesAndKeys) {
  auto config = [](const std::string& gui) {
    return "<configuration version=\"37\">" + gui + "<folder id=\"x\"></folder></configuration>";
  };
  struct Case {
    std::string gui;
    std::string url;  // empty: refused
    std::string socket;
  } cases[] = {
      {"<gui tls=\"false\"><address>127.0.0.1:8384</address><apikey>k</apikey></gui>", "http://127.0.0.1:8384", ""},
      {"<gui><address>0.0.0.0:9000</address><apikey> k </apikey></gui>", "http://127.0.0.1:9000", ""},
      {"<gui><address>[::]:9000</address><apikey>k</apikey></gui>", "http://[::1]:9000", ""},
      {"<gui tls=\"true\"><address>localhost:8384</address><apikey>k</apikey></gui>", "https://localhost:8384", ""},
      {"<gui><address>unix:///run/st.sock</address><apikey>k</apikey></gui>", "http://localhost", "/run/st.sock"},
      {"<gui><address>host/../x?y</address><apikey>k</apikey></gui>", "", ""},
      {"<gui><address>127.0.0.1:8384</address></gui>", "", ""},
      {"<gui><address>127.0.0.1:8384</address><apikey>a\nb</apikey></gui>", "", ""},
  };
  for (const Case& c : cases) {
    Result<Endpoint> endpoint = ParseGuiConfig(config(c.gui), "/st");
    if (c.url.empty()) {
      EXPECT_FALSE(endpoint) << c.gui;
      continue;
    }
    ASSERT_TRUE(endpoint) << c.gui << ": " << endpoint.error();
    EXPECT_EQ(endpoint->baseUrl, c.url);
    EXPECT_EQ(endpoint->unixSocket, c.socket);
    EXPECT_EQ(endpoint->apiKey, "k");
    EXPECT_EQ(endpoint->caFile.empty(), c.url.rfind("https", 0) != 0);
  }
  EXPECT_FALSE(ParseGuiConfig("<configuration", "/st"));
  // An external entity is not fetched or expanded into the key.
  Result<Endpoint> entity = ParseGuiConfig(
      "<!DOCTYPE c [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><configuration><gui>"
      "<address>127.0.0.1:1</address><apikey>&e;</apikey></gui></configuration>",
      "/st");
  EXPECT_TRUE(!entity || entity->apiKey.find("root") == std::string::npos);
}

TEST(RememberedState, RoundTripsAndForgetsWhatIsDamaged) {
  Memory memory;
  memory["docs"]["Documents/a"] = {7, 3, 99, "A:1", true};
  Memory again = ParseMemory(SerialiseMemory(memory));
  ASSERT_EQ(again["docs"].count("Documents/a"), 1u);
  EXPECT_EQ(again["docs"]["Documents/a"].version, "A:1");
  EXPECT_TRUE(again["docs"]["Documents/a"].uploaded);
  // Any bytes a file name can hold come back as they were, beside a text name.
  const std::string bytes = std::string("Documents/\xff\xfe\x80-") + '\x01';
  memory["docs"][bytes] = {8, 1, 2, "B:1", false};
  memory["docs"]["Documents/plain \xc3\xa9"] = {9, 1, 2, "C:1", false};
  again = ParseMemory(SerialiseMemory(memory));
  EXPECT_EQ(again["docs"].size(), 3u);
  EXPECT_EQ(again["docs"][bytes].version, "B:1");
  EXPECT_EQ(again["docs"]["Documents/plain \xc3\xa9"].version, "C:1");
  for (const char* damaged : {"", "{", "[]", R"({"format":2,"folders":{}})",
                              R"({"format":1,"folders":{"d":{"x":{"inode":"no"}}}})"}) {
    EXPECT_TRUE(ParseMemory(std::string(damaged))["d"].empty()) << damaged;
  }
}

}  // namespace
}  // namespace orvo::sync
