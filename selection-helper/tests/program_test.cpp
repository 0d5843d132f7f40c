// Runs the built program as the host does and checks the bytes it leaves behind.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct ProgramRun {
  std::string out;
  std::string err;
  int status = -1;
};

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Spawns the helper with the arguments; `closeStdout` gives it a pipe nobody reads.
ProgramRun runHelper(const std::vector<std::string>& arguments, bool closeStdout = false) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<std::string> argv{SELECTION_HELPER_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  char* environment[] = {nullptr};
  if (closeStdout) close(out[0]);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, SELECTION_HELPER_PATH, &actions, nullptr, pointers.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  ProgramRun run;
  if (spawned != 0) return run;
  if (!closeStdout) run.out = drain(out[0]);
  run.err = drain(err[0]);
  if (!closeStdout) close(out[0]);
  close(err[0]);
  waitpid(pid, &run.status, 0);
  return run;
}

std::string failure(const std::string& code, const std::string& message) {
  return R"({"ok":false,"code":")" + code + R"(","message":")" + message + "\"}\n";
}

TEST(Program, RepliesOnceOnStandardOutputAndExitsZero) {
  const std::string permission = failure(
      "permission_required", "Enable Accessibility access for Orvo Desktop to use quickmend.");
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
  };
  const Case cases[] = {
      {{}, failure("helper_error", "Missing command.")},
      {{"trust-status"}, "{\"ok\":true,\"data\":{\"trusted\":false}}\n"},
      {{"trust-status", "--anything", "x"}, "{\"ok\":true,\"data\":{\"trusted\":false}}\n"},
      {{"prompt-trust"}, "{\"ok\":true,\"data\":{\"trusted\":false}}\n"},
      {{"capture-selection"}, permission},
      {{"replace-selection"}, permission},
      {{"replace-selection", "--pid", "1", "--bundle-id", "x"}, permission},
      {{"replace-selection", "--pid", "42", "stray"},
       failure("helper_error", "Unexpected argument: stray")},
      {{"replace-selection", "--pid"}, failure("helper_error", "Missing value for --pid")},
      {{"TRUST-STATUS"}, failure("helper_error", "Unknown command: TRUST-STATUS")},
      {{""}, failure("helper_error", "Unknown command: ")},
      {{"caf\xC3\xA9/\"x\"\n\t"},
       failure("helper_error", "Unknown command: caf\xC3\xA9/\\\"x\\\"\\n\\t")},
      {{"\xFF\xFE"}, ""},  // no UTF-8 form: nothing at all is written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "<none>" : c.arguments[0]);
    const ProgramRun run = runHelper(c.arguments);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
  }
}

TEST(Program, AClosedOutputStillEndsNormally) {
  const ProgramRun run = runHelper({"trust-status"}, /*closeStdout=*/true);
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

}  // namespace
