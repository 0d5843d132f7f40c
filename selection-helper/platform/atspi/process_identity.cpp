#include "platform/atspi/process_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

namespace selection_helper::atspi {
namespace {

std::filesystem::path procDir(const std::filesystem::path& root, std::int32_t pid) {
  return root / "proc" / std::to_string(pid);
}

// Only a regular file is read, opened so that it cannot block: the files named
// here lie inside another process's reach (its root folder), where a FIFO or a
// device in place of a file would otherwise hold the helper up for ever.
std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  struct stat before {};
  if (fstatat(AT_FDCWD, path.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode)) {
    return std::nullopt;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != before.st_ino ||
      opened.st_dev != before.st_dev) {
    close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  // Bounded: these files are small, and a fake one must not make us read forever.
  while (text.size() < (1u << 20)) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// systemd escapes "-" inside a unit name component as "\x2d".
std::string unescapeUnitName(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      const std::string hex(s.substr(i + 2, 2));
      char* end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
      if (end == hex.c_str() + 2) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool looksReverseDns(std::string_view id) {
  if (id.empty() || id.find('.') == std::string_view::npos) return false;
  if (id.front() == '.' || id.back() == '.') return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> applicationIdOfUnit(std::string_view unit) {
  std::string_view rest;
  if (unit.starts_with("app-")) {
    rest = unit.substr(4);
  } else {
    return std::nullopt;
  }
  if (rest.ends_with(".scope")) {
    rest.remove_suffix(6);
    const std::size_t dash = rest.rfind('-');  // the random part
    if (dash == std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, dash);
  } else if (rest.ends_with(".service")) {
    rest.remove_suffix(8);
    if (const std::size_t at = rest.find('@'); at != std::string_view::npos) rest = rest.substr(0, at);
  } else {
    return std::nullopt;
  }
  // An app id never holds an unescaped "-", so one left here ends the launcher's name.
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    rest = rest.substr(dash + 1);
  }
  std::string id = unescapeUnitName(rest);
  if (!looksReverseDns(id)) return std::nullopt;
  return id;
}

std::string folded(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '-' || c == '_') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return -1;
}

// Whether a name's part is base64 of text: bus names allow only letters, digits
// and "_", so encoders put "_" for "+", "/" and "="; a byte built from such a
// character could be anything and is not judged. Short parts are names: a few
// bytes decode to printable text by chance.
bool isEncodedText(std::string_view part) {
  constexpr std::size_t kShortest = 12;
  if (part.size() < kShortest) return false;
  while (!part.empty() && part.back() == '_') part.remove_suffix(1);
  if (part.size() % 4 == 1) return false;
  std::vector<int> bytes;  // -1: not known
  std::uint32_t bits = 0;
  std::uint32_t unknown = 0;  // which of the collected bits came from a "_"
  int collected = 0;
  for (char c : part) {
    const int value = base64Value(c);
    if (value < 0 && c != '_') return false;
    bits = (bits << 6) | static_cast<std::uint32_t>(value < 0 ? 0 : value);
    unknown = (unknown << 6) | (value < 0 ? 0x3Fu : 0u);
    collected += 6;
    if (collected >= 8) {
      collected -= 8;
      const bool known = ((unknown >> collected) & 0xFF) == 0;
      bytes.push_back(known ? static_cast<int>((bits >> collected) & 0xFF) : -1);
      bits &= (1u << collected) - 1;
      unknown &= (1u << collected) - 1;
    }
  }
  // Printable ASCII, or well-formed UTF-8 (a path may hold any letter).
  int judged = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const int byte = bytes[i];
    if (byte < 0) {
      ++i;
      continue;
    }
    std::size_t length = 1;
    if (byte < 0x20 || byte == 0x7F) return false;
    if (byte >= 0x80) {
      if (byte >= 0xC2 && byte <= 0xDF) {
        length = 2;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        length = 3;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        length = 4;
      } else {
        return false;
      }
      for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= bytes.size()) break;  // cut off by the end: not judged
        const int next = bytes[i + k];
        if (next >= 0 && (next < 0x80 || next > 0xBF)) return false;
      }
    }
    ++judged;
    i += length;
  }
  return judged >= 6;
}

}  // namespace

std::string stableApplicationId(std::string_view busName) {
  std::string_view name = busName;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name);
  std::string_view last = name.substr(dot + 1);
  // At least two parts stay: "org.mozilla" says less than the name, not nothing.
  if (isEncodedText(last) && name.substr(0, dot).find('.') != std::string_view::npos) {
    name = name.substr(0, dot);
    last = name.substr(name.rfind('.') + 1);
  }
  const std::size_t dash = last.rfind('-');
  if (dash != std::string_view::npos && dash > 0 && dash + 1 < last.size() &&
      std::all_of(last.begin() + static_cast<std::ptrdiff_t>(dash) + 1, last.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    name.remove_suffix(last.size() - dash);
  }
  return std::string(name);
}

bool isApplicationIdCandidate(std::string_view name) {
  if (name.empty() || name.front() == ':' || name.find('.') == std::string_view::npos) return false;
  // Names of shared desktop services, never an application's own id.
  for (std::string_view service : {"org.freedesktop.", "org.a11y.", "org.gtk.", "org.gnome.SessionManager"}) {
    if (name.starts_with(service)) return false;
  }
  return true;
}

std::optional<std::string> chooseApplicationId(std::vector<std::string> names,
                                               std::string_view executable) {
  std::erase_if(names, [](const std::string& name) { return !isApplicationIdCandidate(name); });
  if (names.empty()) return std::nullopt;
  for (std::string& name : names) name = stableApplicationId(name);
  std::sort(names.begin(), names.end());
  const std::string wanted = folded(executable);
  for (const std::string& name : names) {
    const std::string_view last = std::string_view(name).substr(name.rfind('.') + 1);
    if (!wanted.empty() && folded(last) == wanted) return name;
  }
  return names.front();
}

namespace {

// The fields of /proc/PID/stat from the state on (the third field): they follow the
// command name, which is in parentheses and may hold any byte.
std::optional<std::vector<std::string>> statFieldsAfterName(const std::filesystem::path& root,
                                                            std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::optional<std::string> stat = readSmallFile(procDir(root, pid) / "stat");
  if (!stat) return std::nullopt;
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
  std::vector<std::string> fields;
  std::istringstream rest(stat->substr(close + 2));
  for (std::string field; rest >> field;) fields.push_back(field);
  if (fields.empty()) return std::nullopt;
  return fields;
}

bool isLiveState(const std::string& state) { return state != "Z" && state != "X" && state != "x"; }

}  // namespace

bool processIsRunning(const std::filesystem::path& root, std::int32_t pid) {
  const std::optional<std::vector<std::string>> fields = statFieldsAfterName(root, pid);
  return fields && isLiveState(fields->front());
}

std::optional<std::uint64_t> processStartTime(const std::filesystem::path& root, std::int32_t pid) {
  const std::optional<std::vector<std::string>> fields = statFieldsAfterName(root, pid);
  // The start time is field 22, the 20th from the state.
  constexpr std::size_t kStartTime = 19;
  if (!fields || !isLiveState(fields->front()) || fields->size() <= kStartTime) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : (*fields)[kStartTime]) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::optional<std::string> flatpakApplicationId(std::string_view flatpakInfo) {
  bool inApplication = false;
  std::istringstream lines{std::string(flatpakInfo)};
  for (std::string line; std::getline(lines, line);) {
    const std::string_view l = trimmed(line);
    if (l.starts_with("[")) {
      inApplication = l == "[Application]";
      continue;
    }
    if (inApplication && l.starts_with("name")) {
      std::string_view rest = trimmed(l.substr(4));
      if (!rest.starts_with("=")) continue;
      const std::string_view name = trimmed(rest.substr(1));
      if (!name.empty()) return std::string(name);
    }
  }
  return std::nullopt;
}

std::optional<std::string> systemdUnitApplicationId(std::string_view cgroup) {
  std::istringstream lines{std::string(cgroup)};
  // The unified hierarchy's line ("0::/...") names the unit the process runs in;
  // the innermost app unit of the path wins.
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("0::")) continue;
    std::string_view path = trimmed(std::string_view(line).substr(3));
    while (!path.empty()) {
      const std::size_t slash = path.rfind('/');
      const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
      if (std::optional<std::string> id = applicationIdOfUnit(component)) return id;
      if (slash == std::string_view::npos) break;
      path = path.substr(0, slash);
    }
  }
  return std::nullopt;
}

std::optional<std::string> executableName(const std::filesystem::path& root, std::int32_t pid) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(procDir(root, pid) / "exe", error);
  if (!error) {
    std::string name = target.filename().string();
    // The kernel marks an executable replaced on disc since the process started.
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
    if (!name.empty()) return name;
  }
  std::optional<std::string> comm = readSmallFile(procDir(root, pid) / "comm");
  if (!comm) return std::nullopt;
  const std::string_view name = trimmed(std::string_view(*comm).substr(0, comm->find('\n')));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> bundleIdentifierOf(
    const std::filesystem::path& root, std::int32_t pid,
    const std::function<std::optional<std::string>()>& publishedApplicationId) {
  if (!processIsRunning(root, pid)) return std::nullopt;
  if (std::optional<std::string> info = readSmallFile(procDir(root, pid) / "root" / ".flatpak-info")) {
    if (std::optional<std::string> id = flatpakApplicationId(*info)) return id;
  }
  if (publishedApplicationId) {
    if (std::optional<std::string> id = publishedApplicationId()) return id;
  }
  if (std::optional<std::string> cgroup = readSmallFile(procDir(root, pid) / "cgroup")) {
    if (std::optional<std::string> id = systemdUnitApplicationId(*cgroup)) return id;
  }
  return executableName(root, pid);
}

}  // namespace selection_helper::atspi
