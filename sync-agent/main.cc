// orvo-sync-agent: keeps the cloud folder's on-disc sync protocol true with Syncthing.
//   orvo-sync-agent run [--syncthing-home DIR]
//   orvo-sync-agent evict [--syncthing-home DIR] PATH
//   orvo-sync-agent id | pair DEVICE-ID | unpair DEVICE-ID | status   (see people_commands.h)
#include <curl/curl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "agent.h"
#include "command_line.h"
#include "daemon.h"
#include "eviction.h"
#include "people_commands.h"
#include "platform/linux/curl_syncthing.h"
#include "platform/linux/file_health_record.h"
#include "platform/linux/inotify_changes.h"
#include "platform/linux/linux_cloud_files.h"
#include "platform/linux/syncthing_config.h"

namespace {

using namespace orvo::sync;

constexpr const char* kUsage =
    "usage: orvo-sync-agent run [--syncthing-home DIR]\n"
    "       orvo-sync-agent evict [--syncthing-home DIR] PATH\n"
    "       orvo-sync-agent id [--syncthing-home DIR]\n"
    "       orvo-sync-agent pair DEVICE-ID [--syncthing-home DIR] [--name NAME] [--address tcp://HOST:PORT]\n"
    "                            [--wait [--timeout SECONDS]]\n"
    "       orvo-sync-agent unpair DEVICE-ID [--syncthing-home DIR]\n"
    "       orvo-sync-agent status [--json] [--syncthing-home DIR]\n";

int Fail(const std::string& message) {
  // One line whatever the message names: a file name may hold line breaks.
  std::string line;
  for (char c : message) line += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
  std::cerr << "orvo-sync-agent: " << line << "\n";
  return 1;
}

struct Connection {
  std::string home;
  Endpoint endpoint;
};

Result<Connection> Connect(const std::optional<std::string>& given) {
  Result<std::string> home = FindSyncthingHome(given);
  if (!home) return Failure{home.error()};
  std::ifstream file(*home + "/config.xml", std::ios::binary);
  std::stringstream xml;
  xml << file.rdbuf();
  if (!file) return Failure{"could not read " + *home + "/config.xml"};
  Result<Endpoint> endpoint = ParseGuiConfig(xml.str(), *home);
  if (!endpoint) return Failure{*home + "/config.xml: " + endpoint.error()};
  const char* userHome = std::getenv("HOME");
  return Connection{userHome ? userHome : "", *endpoint};
}

int Run(const Connection& connection) {
  std::optional<std::string> stateFile = DefaultStateFile();
  if (!stateFile) return Fail("no folder for the agent's state: neither XDG_STATE_HOME nor HOME is set");

  // SIGTERM and SIGINT end the loop; they are taken by one thread only.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::atomic<bool> stop{false};
  auto log = [](const std::string& line) { std::cerr << "orvo-sync-agent: " << line << std::endl; };
  LinuxCloudFiles files(*stateFile);
  CurlSyncthing syncthing(connection.endpoint, connection.home, &stop);
  CurlSyncthing eventSource(connection.endpoint, connection.home, &stop);
  InotifyChanges changes;
  Agent agent(syncthing, files, log);
  // What `status` reads: that this daemon runs, and when its last full pass ended.
  std::optional<FileHealthRecord> health;
  if (std::optional<std::string> folder = DefaultHealthFolder()) health.emplace(*folder);
  if (health) {
    if (Status started = health->Started(); !started) log("cannot keep the health record: " + started.error);
  }
  DaemonOptions options;
  options.onFullPass = [&] {
    if (Status written = health ? health->FullPassDone() : Status::Ok(); !written) log(written.error);
  };
  Daemon daemon(agent, eventSource, changes, options, log);

  std::thread waiter([&] {
    int received = 0;
    sigwait(&signals, &received);
    stop = true;
    daemon.Wake();
  });
  daemon.Run(stop);
  // Run only returns once stop is set, so the waiter has its signal... unless Run ended
  // on its own: then send ourselves one to release it.
  if (!stop) kill(getpid(), SIGTERM);
  waiter.join();
  return 0;
}

int Evict(const Connection& connection, const std::string& path) {
  std::optional<std::string> stateFile = DefaultStateFile();
  LinuxCloudFiles files(stateFile.value_or(""));
  CurlSyncthing syncthing(connection.endpoint, connection.home, nullptr);
  // Syncthing takes up a new ignore line with a scan of the folder: seconds on a large,
  // busy folder. The wait ends a minute after the command started (the one request then
  // under way has its own bound), and the line is taken out again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  auto pause = [&] {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(100 * 1000);
    return true;
  };
  Status evicted = EvictFile(syncthing, files, path, pause);
  if (!evicted) return Fail(evicted.error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cerr << kUsage;
    return args.empty() ? 2 : 0;
  }
  Result<CommandLine> line = ParseCommandLine(args);
  if (!line) {
    if (!line.error().empty()) std::cerr << "orvo-sync-agent: " << line.error() << "\n";
    std::cerr << kUsage;
    return 2;
  }
  const std::string& command = line->command;
  const std::vector<std::string>& operands = line->operands;
  const PeopleOptions& options = line->options;
  const std::optional<std::string>& home = line->home;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Result<Connection> connection = Connect(home);
  int status;
  if (!connection) {
    status = Fail(connection.error());
  } else if (command == "run") {
    status = Run(*connection);
  } else if (command == "evict") {
    status = Evict(*connection, operands[0]);
  } else {
    CurlSyncthing syncthing(connection->endpoint, connection->home, nullptr);
    if (command == "id") status = IdCommand(syncthing);
    else if (command == "pair") status = PairCommand(syncthing, operands[0], options);
    else if (command == "unpair") status = UnpairCommand(syncthing, operands[0]);
    else status = StatusCommand(syncthing, options);
  }
  curl_global_cleanup();
  return status;
}
