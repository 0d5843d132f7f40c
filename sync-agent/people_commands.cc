/*
 * Runs the person-facing commands against Syncthing's REST client and returns a process exit
 * status: 0 on success, or 1 after Fail has printed one prefixed line on stderr. `id`, `pair` and
 * `unpair` first ask Syncthing for this device's id through Reach, so a Syncthing that does not
 * answer always gets the same hint. `pair` and `unpair` find the cloud root through
 * LinuxCloudFiles and hand it to Pair or Unpair. `pair` can then poll the first exchange until it
 * settles or a timeout passes. `status` reads the daemon's health record and prints the report as
 * a table or as JSON.
 */
#include "people_commands.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "pairing.h"
#include "platform/linux/file_health_record.h"
#include "platform/linux/linux_cloud_files.h"
#include "status_report.h"

namespace orvo::sync {
namespace {

// The return value is the command's exit status, so callers can write `return Fail(...)`.
int Fail(const std::string& message) {
  std::cerr << "orvo-sync-agent: " << message << "\n";
  return 1;
}

// This device's id, or the one message for a Syncthing that does not answer.
Result<std::string> Reach(CurlSyncthing& syncthing) {
  Result<std::string> me = syncthing.MyDeviceId();
  if (!me) {
    return Failure{"Syncthing does not answer at " + syncthing.BaseUrl() + " (" + me.error() +
                   "); start it with `systemctl --user start syncthing` and try again"};
  }
  return me;
}

// Polls the exchange every 500 ms until it settles, and returns 0 then. It returns 1 when the
// deadline passes or Syncthing stops answering. Progress goes to stderr only; the final "in step"
// line goes to stdout.
int WaitForExchange(CurlSyncthing& syncthing, const std::string& myId, const std::string& device, int timeoutSeconds) {
  // The self-rewriting progress line is drawn only on a terminal, so redirected stderr gets no
  // control sequences.
  const bool terminal = isatty(STDERR_FILENO);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  std::string shown;
  Exchange last;
  bool settled = false;
  for (;;) {
    Result<Exchange> exchange = ExchangeWith(syncthing, device);
    if (!exchange) return Fail("lost Syncthing while waiting: " + exchange.error());
    last = *exchange;
    const std::string line = DescribeExchange(last);
    // "\r\033[K" moves to the start of the line and erases it, so each new description overwrites
    // the last. It is redrawn only when the text changed.
    if (terminal && line != shown) std::cerr << "\r\033[K" << line << std::flush;
    shown = line;
    // Syncthing of this age does not say whether the other device's index has come
    // yet: the exchange counts as done once two looks in a row find nothing to move.
    if (last.done && settled) break;
    // A poll that is not done resets this. For example, done at 0 s sets it, and done again at 0.5
    // s breaks; done, not done, done needs one more done poll.
    settled = last.done;
    // The deadline is checked only after the settled test, so a poll that completes the second
    // done look wins even when it lands past the deadline.
    if (std::chrono::steady_clock::now() >= deadline) {
      if (terminal) std::cerr << "\n";
      // The two timeout messages differ: without a connection the hint is to pair from the other
      // side or give an address; with one, the exchange simply continues in the background.
      if (!last.connected) {
        return Fail("not connected to " + device + " after " + std::to_string(timeoutSeconds) +
                    " s: run `orvo-sync-agent pair " + myId +
                    "` on the other machine, and if the machines cannot find each other, add "
                    "--address tcp://HOST:22000 naming the other one");
      }
      return Fail("connected, but the first exchange is not done after " + std::to_string(timeoutSeconds) +
                  " s (" + line + "); it goes on in the background");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (terminal) std::cerr << "\n";
  std::cout << "in step with " << device << "\n";
  return 0;
}

}  // namespace

int IdCommand(CurlSyncthing& syncthing) {
  Result<std::string> me = Reach(syncthing);
  if (!me) return Fail(me.error());
  std::cout << *me << "\n";
  return 0;
}

// Needs a reachable Syncthing and a known cloud root. It prints the command to run on the other
// machine before any waiting, so that line appears even if the wait later fails.
int PairCommand(CurlSyncthing& syncthing, const std::string& device, const PeopleOptions& options) {
  Result<std::string> me = Reach(syncthing);
  if (!me) return Fail(me.error());
  // Only CloudRoot is asked of this object, so no state file is named.
  LinuxCloudFiles files("");
  std::optional<std::string> root = files.CloudRoot();
  if (!root) return Fail("no cloud folder: neither XDG_DATA_HOME nor HOME is set");
  std::error_code error;
  // The error_code overload reports failure instead of throwing. An already existing directory is
  // not an error.
  std::filesystem::create_directories(*root, error);
  if (error) return Fail("cannot make the cloud folder " + *root + ": " + error.message());

  Result<Paired> paired = Pair(syncthing, {*me, device, options.name, options.address, *root});
  if (!paired) return Fail(paired.error());
  std::cout << "paired with " << paired->device << ": " << *root << " is shared with it as Syncthing folder \""
            << kCloudFolderId << "\"\n"
            << "on the other machine, run: orvo-sync-agent pair " << *me << "\n";
  // Without --wait the command succeeds as soon as the configuration is changed, whether or not
  // the devices ever connect.
  if (!options.wait) return 0;
  return WaitForExchange(syncthing, *me, paired->device, options.timeoutSeconds);
}

int UnpairCommand(CurlSyncthing& syncthing, const std::string& device) {
  Result<std::string> me = Reach(syncthing);
  if (!me) return Fail(me.error());
  LinuxCloudFiles files("");
  std::optional<std::string> root = files.CloudRoot();
  if (!root) return Fail("no cloud folder: neither XDG_DATA_HOME nor HOME is set");
  Result<Unpaired> unpaired = Unpair(syncthing, *me, device, *root);
  if (!unpaired) return Fail(unpaired.error());
  // Nothing unshared and the device still present means the device shared no cloud folder with us,
  // so nothing was changed.
  if (unpaired->unshared.empty() && !unpaired->deviceRemoved) {
    std::cout << unpaired->device << " was not paired; nothing changed\n";
    return 0;
  }
  std::cout << "unpaired " << unpaired->device << ": the cloud folder is no longer shared with it";
  if (!unpaired->deviceRemoved) std::cout << " (it stays in Syncthing for the other folders shared with it)";
  std::cout << "; every document stays on this machine\n";
  return 0;
}

int StatusCommand(CurlSyncthing& syncthing, const PeopleOptions& options) {
  std::optional<std::string> stateFile = DefaultStateFile();
  LinuxCloudFiles files(stateFile.value_or(""));
  AgentHealth health;
  // Without a health folder the default AgentHealth is passed, whose `running` is false.
  if (std::optional<std::string> folder = DefaultHealthFolder()) health = FileHealthRecord(*folder).Read();
  const StatusReport report = GatherStatus(syncthing, files, files.CloudRoot(), health);
  if (options.json) {
    std::cout << StatusJson(report).dump(2) << "\n";
  } else {
    std::cout << StatusTable(report);
  }
  // Always returns 0; whatever GatherStatus finds, including failures, is part of the printed
  // report.
  return 0;
}

}  // namespace orvo::sync
