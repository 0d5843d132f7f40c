// What the system records about a process: whether it still runs, and the
// reverse-DNS application id it was launched under. Everything is read from the
// proc file system below `root` ("/" on a real system), so tests can lay out a
// fake one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace selection_helper::atspi {

// Running, and not a zombie waiting for its parent.
bool processIsRunning(const std::filesystem::path& root, std::int32_t pid);
// When a running process started (clock ticks after boot): with its pid it names one
// process, whatever pid is reused later.
std::optional<std::uint64_t> processStartTime(const std::filesystem::path& root, std::int32_t pid);

// The app id in a Flatpak sandbox's .flatpak-info ([Application] name=).
std::optional<std::string> flatpakApplicationId(std::string_view flatpakInfo);

// The app id in the systemd unit that desktops launch applications in, from the
// contents of /proc/PID/cgroup: "app[-LAUNCHER]-APPID-RANDOM.scope" or
// "app[-LAUNCHER]-APPID[@RANDOM].service". Only reverse-DNS ids (with a dot) count.
std::optional<std::string> systemdUnitApplicationId(std::string_view cgroup);

// Whether a session bus name could be an application's own id (reverse DNS,
// not a shared desktop service).
bool isApplicationIdCandidate(std::string_view busName);

// A published name without what differs from one start or one profile to the
// next: a last part "NAME-DIGITS" loses "-DIGITS" (KDE's per-process names, such as
// "org.kde.kwrite-24885"), and a last part that is encoded text rather than a name
// (Firefox's "org.mozilla.firefox.<base64 of the profile's path>") is dropped, so no
// path, plain or encoded, ever leaves the helper.
std::string stableApplicationId(std::string_view busName);

// Of the bus names one process owns, made stable as above, the candidate whose last
// part names its executable (compared without letter case, dashes and
// underscores), else the first in order.
std::optional<std::string> chooseApplicationId(std::vector<std::string> names,
                                               std::string_view executable);

// The executable's file name, or the process name when the executable cannot be read.
std::optional<std::string> executableName(const std::filesystem::path& root, std::int32_t pid);

// The identifier in this order: Flatpak app id, the application id the toolkit
// publishes (asked only when needed), the systemd unit's app id, the executable's
// file name. Nothing when the process is gone.
std::optional<std::string> bundleIdentifierOf(
    const std::filesystem::path& root, std::int32_t pid,
    const std::function<std::optional<std::string>()>& publishedApplicationId);

}  // namespace selection_helper::atspi
