/*
 * Table-driven checks of the path helpers: splitting a path into its last component and its
 * parent, joining a component onto a folder, and standardizing relative paths.
 */
#include <gtest/gtest.h>

#include "path_names.h"

namespace orvo {
namespace {

TEST(PathNames, SplitAndJoinLikeFileUrls) {
  struct Case {
    const char* path;
    const char* last;
    const char* parent;
  } cases[] = {
      {"/docs/report.txt", "report.txt", "/docs"},
      {"/docs/sub/", "sub", "/docs"},
      {"/a", "a", "/"},
      {"/", "/", "/"},
      {"a", "a", "."},
      {"dir//file", "file", "dir"},
      {"/d/\xc3\xa9t\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9.txt", "/d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LastPathComponent(c.path), c.last) << c.path;
    EXPECT_EQ(DeletingLastPathComponent(c.path), c.parent) << c.path;
  }
  EXPECT_EQ(AppendingPathComponent("/docs", ".x.orvo-copy"), "/docs/.x.orvo-copy");
  // The root folder takes no second separator, so "/" joined with "x" gives "/x" and not "//x".
  EXPECT_EQ(AppendingPathComponent("/", "x"), "/x");
}

// Leading ".." steps with nothing before them to cancel are kept, and a later ".." cancels the
// step before it, so "a/../../b/./c/" becomes "../b/c".
TEST(PathNames, StandardizedRelativePathsKeepOnlyLeadingParentSteps) {
  struct Case {
    const char* path;
    const char* standardized;
  } cases[] = {
      {"../a/../b", "../b"}, {"a/..", "."}, {"./", "."}, {"a/../../b/./c/", "../b/c"},
      {"//x//./y", "/x/y"},
  };
  for (const Case& c : cases) EXPECT_EQ(StandardizedPath(c.path), c.standardized) << c.path;
}

}  // namespace
}  // namespace orvo
