/*
 * Starts the companion from the program's folder with posix_spawn. It wires the companion's
 * standard streams, gives it a session of its own and a fresh signal state, and returns its
 * process id, or nothing when the spawn fails.
 */
#include "platform/keyboard/companion_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include "platform/posix_process_io.h"

extern char** environ;

namespace selection_helper::keyboard {

std::optional<pid_t> spawnCompanion(const std::vector<std::string>& arguments, int input, int output) {
  const std::string folder = programFolder();
  // With no known folder there is no path to start, so nothing is spawned.
  if (folder.empty()) return std::nullopt;
  const std::string path = folder + kCompanionName;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input, 0);
  if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with no signal blocked and SIGPIPE at its default action, whatever this
  // process blocked or ignored. A write to a pipe whose reader is gone then ends the companion.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // argv[0] is the companion's name. argv points into `words`, which stays alive until posix_spawn
  // returns.
  std::vector<std::string> words{kCompanionName};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns an error number instead of setting errno; any nonzero value means no
  // child.
  if (spawned != 0) return std::nullopt;
  return pid;
}

}  // namespace selection_helper::keyboard
