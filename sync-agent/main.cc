// orvo-sync-agent: keeps the cloud folder's on-disc sync protocol true with Syncthing.
//   orvo-sync-agent run [--syncthing-home DIR]
//   orvo-sync-agent evict [--syncthing-home DIR] PATH
//   orvo-sync-agent id | pair DEVICE-ID | unpair DEVICE-ID | status   (see people_commands.h)
#include <curl/curl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "agent.h"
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
  std::cerr << "orvo-sync-agent: " << message << "\n";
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
  int rounds = 0;
  // Syncthing takes up a new ignore line with a scan of the folder: up to a minute on a
  // large, busy folder.
  auto pause = [&] {
    if (++rounds > 600) return false;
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
  const std::string command = args[0];
  std::optional<std::string> home;
  PeopleOptions options;
  std::vector<std::string> operands;
  std::vector<std::string> given;  // the options given, to check they fit the command
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto eq = arg.find('=');
    const std::string key = arg.starts_with("--") ? arg.substr(0, eq) : arg;
    const bool takesValue = key == "--syncthing-home" || key == "--name" || key == "--address" || key == "--timeout";
    if (takesValue) {
      std::string value;
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        std::cerr << "orvo-sync-agent: " << key << " needs a value\n" << kUsage;
        return 2;
      }
      if (key == "--syncthing-home") home = value;
      if (key == "--name") options.name = value;
      if (key == "--address") options.address = value;
      if (key == "--timeout") {
        char* end = nullptr;
        const long seconds = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end || seconds <= 0 || seconds > 7 * 24 * 3600) {
          std::cerr << "orvo-sync-agent: --timeout wants a number of seconds\n";
          return 2;
        }
        options.timeoutSeconds = static_cast<int>(seconds);
      }
      given.push_back(key);
    } else if (arg == "--wait" || arg == "--json") {
      (arg == "--wait" ? options.wait : options.json) = true;
      given.push_back(arg);
    } else if (arg == "--") {
      operands.insert(operands.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (arg.starts_with("-") && arg != "-") {
      std::cerr << "orvo-sync-agent: unknown option " << arg << "\n" << kUsage;
      return 2;
    } else {
      operands.push_back(arg);
    }
  }
  // Each command's operands and the options it takes beside --syncthing-home.
  const std::map<std::string, std::pair<size_t, std::set<std::string>>> commands = {
      {"run", {0, {}}},
      {"evict", {1, {}}},
      {"id", {0, {}}},
      {"pair", {1, {"--name", "--address", "--wait", "--timeout"}}},
      {"unpair", {1, {}}},
      {"status", {0, {"--json"}}},
  };
  auto known = commands.find(command);
  bool fits = known != commands.end() && operands.size() == known->second.first;
  for (const std::string& option : given) {
    fits = fits && (option == "--syncthing-home" || known->second.second.count(option) > 0);
  }
  if (!fits) {
    std::cerr << kUsage;
    return 2;
  }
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
