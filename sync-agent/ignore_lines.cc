#include "ignore_lines.h"

#include "name_text.h"

#include <algorithm>
#include <iterator>

namespace orvo::sync {
namespace {

constexpr const char* kBegin = "// orvo-sync-agent: begin (managed, do not edit)";
constexpr const char* kEnd = "// orvo-sync-agent: end";
constexpr const char* kProtocolPatterns[] = {"(?d).*.icloud", "(?d).*.orvo-tmp",
                                             "(?d).*.orvo-copy", "(?d).*.orvo-pending"};
constexpr const char* kIdentityLine = "/.identity";

bool IsSpecial(char c) {
  return c == '*' || c == '?' || c == '[' || c == ']' || c == '{' || c == '}' || c == '\\';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// The name an exact line stands for, or nothing when the line is not one of ours.
std::optional<std::string> NameOfLine(const std::string& line) {
  if (line.size() < 2 || line[0] != '/' || line == kIdentityLine) return std::nullopt;
  std::string name;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      name.push_back(line[++i]);
    } else if (IsSpecial(line[i])) {
      return std::nullopt;
    } else {
      name.push_back(line[i]);
    }
  }
  return name;
}

}  // namespace

std::optional<std::string> ExactLine(const std::string& name) {
  // Syncthing trims every Unicode space from a line's ends and reads its lines as UTF-8:
  // such a line would stand for another name, or for none.
  if (name.empty() || IsBlank(name.front()) || EndsInUnicodeSpace(name) || name.front() == '/' ||
      !IsValidUtf8(name)) {
    return std::nullopt;
  }
  std::string line = "/";
  for (char c : name) {
    if (c == '\n' || c == '\r' || c == '\0') return std::nullopt;
    if (IsSpecial(c)) line.push_back('\\');
    line.push_back(c);
  }
  return line;
}

IgnoreList ParseIgnores(const std::vector<std::string>& lines) {
  IgnoreList list;
  bool inBlock = false;
  for (const std::string& line : lines) {
    if (line == kBegin) {
      list.damaged = list.damaged || inBlock;
      inBlock = list.hasBlock = true;
    } else if (line == kEnd) {
      list.damaged = list.damaged || !inBlock;
      inBlock = false;
    } else if (inBlock && (std::find(std::begin(kProtocolPatterns), std::end(kProtocolPatterns), line) !=
                               std::end(kProtocolPatterns) ||
                           line == kIdentityLine)) {
      // The block's own lines: written again as the folder needs them.
    } else if (auto name = inBlock ? NameOfLine(line) : std::nullopt) {
      list.evicted.insert(*name);
    } else {
      list.userLines.push_back(line);
    }
  }
  list.damaged = list.damaged || inBlock;
  return list;
}

std::vector<std::string> ComposeIgnores(const IgnoreList& list, bool atRoot) {
  std::vector<std::string> lines{kBegin};
  for (const char* pattern : kProtocolPatterns) lines.emplace_back(pattern);
  if (atRoot) lines.emplace_back(kIdentityLine);
  for (const std::string& name : list.evicted) {
    if (auto line = ExactLine(name)) lines.push_back(*line);
  }
  lines.emplace_back(kEnd);
  lines.insert(lines.end(), list.userLines.begin(), list.userLines.end());
  return lines;
}

}  // namespace orvo::sync
