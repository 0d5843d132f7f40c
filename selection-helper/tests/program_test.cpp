// Runs the built program as the host does and checks the bytes it leaves behind.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/udata.h>

namespace {

// The captured output of one run; status stays -1 when the pipes cannot be made or the spawn
// fails.
struct ProgramRun {
  std::string out;
  std::string err;
  int status = -1;
};

// Reads until end of file or a read error, so it returns only after every write end of the pipe is
// closed.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Spawns `path` with the arguments and nothing but `environment`; `closeStdout`
// gives it a pipe nobody reads.
ProgramRun runProgram(const char* path, const std::vector<std::string>& arguments,
                      std::vector<std::string> environment, bool closeStdout = false) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets the write ends as stdout and stderr and closes the read ends it inherits.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  // argv[0] is the path itself; the pointers aim into argv's strings, which outlive posix_spawn.
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  std::vector<char*> environmentPointers;
  // The environment is taken by value so its strings can yield char* for envp; nothing from the
  // test's own environment is added.
  for (std::string& variable : environment) environmentPointers.push_back(variable.data());
  environmentPointers.push_back(nullptr);
  // With the parent's read end closed here and the child's copy closed by the file actions, stdout
  // becomes a pipe with no reader.
  if (closeStdout) close(out[0]);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, path, &actions, nullptr, pointers.data(), environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or drain would never see end of file.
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

ProgramRun runHelper(const std::vector<std::string>& arguments, bool closeStdout = false) {
  return runProgram(SELECTION_HELPER_PATH, arguments, {}, closeStdout);
}

// Builds the exact one-line JSON failure reply with a trailing newline; the message is pasted in
// as it is, so callers pass it already escaped.
std::string failure(const std::string& code, const std::string& message) {
  return R"({"ok":false,"code":")" + code + R"(","message":")" + message + "\"}\n";
}

// Every case, bad commands included, must print one reply on stdout, nothing on stderr, and exit
// 0. Extra options after trust-status are ignored, a stray word after replace-selection's options
// is an error, command names match case-sensitively, and quotes, newline and tab in an unknown
// name are escaped in the message.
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

// The reply cannot be delivered, yet the helper must exit 0 with nothing on stderr; WIFEXITED
// rules out a death by SIGPIPE.
TEST(Program, AClosedOutputStillEndsNormally) {
  const ProgramRun run = runHelper({"trust-status"}, /*closeStdout=*/true);
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

// SIGTERM and SIGINT end a run as its bound does: one reply, exit status 0, and the
// watchdog's last step taken (not a death by the signal). The run is caught waiting
// on a session bus that takes its connection and never answers.
TEST(Program, EndSignalsEndTheRunWithItsReply) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    // The socket path carries the test's pid and the signal, so parallel runs and the two passes
    // don't collide; unlink clears a leftover path first.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("silent-bus-" + std::to_string(getpid()) + "-" + std::to_string(signal)))
                                 .string();
    unlink(path.c_str());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address keeps the last byte of sun_path as the terminator, so a long temp path is
    // cut short rather than left unterminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = SELECTION_HELPER_PATH, command = "trust-status";
    std::string bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + path;
    char* argv[] = {program.data(), command.data(), nullptr};
    // The only environment variable points the session bus at the silent socket.
    char* envp[] = {bus.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The run is under way once it has connected.
    pollfd waiting{listener, POLLIN, 0};
    // Waits up to 20 s for the helper to connect, so the signal lands while the run is waiting on
    // the bus, not before it starts.
    ASSERT_EQ(poll(&waiting, 1, 20000), 1);
    // The accepted connection is kept open and never answered, so the helper stays blocked until
    // the signal.
    const int connection = accept(listener, nullptr, nullptr);
    kill(pid, signal);
    const std::string reply = drain(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    close(connection);
    close(listener);
    unlink(path.c_str());
    // The reply matches what the first test expects from an undisturbed trust-status run.
    EXPECT_EQ(reply, "{\"ok\":true,\"data\":{\"trusted\":false}}\n");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// A data folder as ICU_DATA would name it, whose grapheme table is really the
// line-break table: well-formed data, wrong rules ("ab" has no line break inside).
class SwappedGraphemeTable {
 public:
  // Makes a unique temp folder, copies ICU's line-break rules out of the built-in data, and writes
  // them behind a fresh 32-byte header as char.brk. written() stays false if any step fails.
  SwappedGraphemeTable() {
    std::string pattern = (std::filesystem::temp_directory_path() / "icu-data-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; on failure root_ stays empty and the destructor
    // removes nothing.
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    UErrorCode status = U_ZERO_ERROR;
    UDataMemory* line =
        udata_open(U_ICUDATA_NAME U_TREE_SEPARATOR_STRING "brkitr", "brk", "line", &status);
    if (U_FAILURE(status)) return;
    UDataInfo info{};
    info.size = sizeof info;
    // info.size must be set before udata_getInfo, which fills in no more than that many bytes.
    udata_getInfo(line, &info);
    const auto* body = static_cast<const char*>(udata_getMemory(line));
    std::uint32_t bodyLength = 0;  // the break table's own length field
    std::memcpy(&bodyLength, body + 8, sizeof bodyLength);
    // ICU's data header: its size, two magic bytes, the data info; padded to 32.
    char header[32] = {};
    const std::uint16_t headerSize = sizeof header;
    // The header size goes in the first two bytes in host byte order, and the data info starts at
    // offset 4.
    std::memcpy(header, &headerSize, sizeof headerSize);
    header[2] = static_cast<char>(0xda);
    header[3] = static_cast<char>(0x27);
    std::memcpy(header + 4, &info, sizeof info);
    const std::filesystem::path folder = root_ / U_ICUDATA_NAME / "brkitr";
    std::filesystem::create_directories(folder);
    std::ofstream file(folder / "char.brk", std::ios::binary);
    file.write(header, sizeof header).write(body, bodyLength);
    udata_close(line);
    // The stream's state after both writes decides written().
    written_ = static_cast<bool>(file);
  }
  ~SwappedGraphemeTable() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  bool written() const { return written_; }
  std::string path() const { return root_.string(); }

 private:
  std::filesystem::path root_;
  bool written_ = false;
};

// The probe's printed results must be identical with an empty environment and with ICU_DATA naming
// the swapped table, a th_TH LANG and an LC_ALL with a bogus locale and collation.
TEST(Program, TextRulesIgnoreIcuDataAndLocaleFromTheEnvironment) {
  const SwappedGraphemeTable data;
  ASSERT_TRUE(data.written());
  const std::string expected =
      "boundary letters: 1\n"
      "boundary combining mark: 0\n"
      "boundary flag pair: 1\n"
      "boundary inside flag: 0\n"
      "boundary crlf: 0\n"
      "equal precomposed: 1\n"
      "equal compatibility: 0\n";
  const std::vector<std::vector<std::string>> environments = {
      {},
      {"ICU_DATA=" + data.path(), "LANG=th_TH.UTF-8", "LC_ALL=xx_YY.UTF-8@collation=bogus"},
  };
  for (const auto& environment : environments) {
    SCOPED_TRACE(environment.empty() ? "clean environment" : environment[0]);
    const ProgramRun run = runProgram(TEXT_RULES_PROBE_PATH, {}, environment);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
  }
}

}  // namespace
