// The agent's block of lines in a folder's ignore list. Ignore lines stop syncing in
// both directions, so the block holds only patterns for the protocol's own hidden files
// (placeholders, temporary and set-aside files, the root's ".identity") and one exact
// line per evicted file. The block comes first, so the user's own lines cannot undo it.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvo::sync {

// The exact line that matches `name` (folder-relative) and nothing else; nothing when
// the name cannot be written as a line (line breaks, blanks or Unicode spaces at its
// end, bytes that are not UTF-8).
std::optional<std::string> ExactLine(const std::string& name);

struct IgnoreList {
  std::vector<std::string> userLines;  // every line that is not the agent's, in order
  std::set<std::string> evicted;       // names with an exact line in the block
  bool hasBlock = false;
  // A marker is missing (or one too many): where the block ends cannot be told, so a
  // line of the user's could pass for one of the agent's. Such a list is not edited.
  bool damaged = false;
};

// Why a damaged list is left alone, for the one log line or error that says so.
inline constexpr const char* kDamagedBlock =
    "a marker line of the agent's block is missing or repeated, so the agent cannot tell its "
    "lines from yours; put back the one pair of \"// orvo-sync-agent: begin/end\" lines or "
    "remove both";

// Lines of the user's found inside the block (added by hand) are kept as theirs; blocks
// repeated whole are read as one.
IgnoreList ParseIgnores(const std::vector<std::string>& lines);
// The whole list: the agent's block (for a folder at the cloud root, `atRoot`, also a
// line for ".identity", which belongs to this device only) and then the user's lines.
std::vector<std::string> ComposeIgnores(const IgnoreList& list, bool atRoot);

}  // namespace orvo::sync
