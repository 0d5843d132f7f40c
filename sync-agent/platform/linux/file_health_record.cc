/*
 * Records the agent's health in two files: Started holds a read lock on "agent.lock" and writes
 * "health.json", FullPassDone rewrites the record with a new pass time, and Read works from any
 * process by testing that lock. Started must run before FullPassDone, because Write dereferences
 * the pid and start time that Started sets. The lock descriptor is owned by the instance and
 * closed by the destructor, which releases the lock.
 */
#include "file_health_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "linux_cloud_files.h"

namespace orvo::sync {
namespace {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Gives nothing for a missing key or a value that is not an integer, so a float or string field
// reads as absent.
std::optional<std::int64_t> Number(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

}  // namespace

// The parent of the state file, for example ".../orvo-sync-agent/state.json" gives
// ".../orvo-sync-agent".
std::optional<std::string> DefaultHealthFolder() {
  std::optional<std::string> stateFile = DefaultStateFile();
  if (!stateFile) return std::nullopt;
  return std::filesystem::path(*stateFile).parent_path().string();
}

FileHealthRecord::~FileHealthRecord() {
  if (lock_ >= 0) close(lock_);
}

Status FileHealthRecord::Started() {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return Status::Fail("cannot make " + folder_ + ": " + error.message());
  const std::string path = folder_ + "/agent.lock";
  lock_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_ < 0) return Status::Fail("cannot open " + path + ": " + std::strerror(errno));
  // An open-file-description lock: held by this descriptor until it closes, whatever
  // else in the process opens and closes the same file.
  struct flock hold {};
  // With l_start and l_len left zero, the read lock covers the whole file.
  hold.l_type = F_RDLCK;
  hold.l_whence = SEEK_SET;
  if (fcntl(lock_, F_OFD_SETLK, &hold) != 0) return Status::Fail("cannot lock " + path + ": " + std::strerror(errno));
  // The previous record is read only to carry its last full pass into this run's record.
  const AgentHealth before = Read();
  mine_.pid = static_cast<int>(getpid());
  mine_.startedNs = NowNs();
  mine_.lastFullPassNs = before.lastFullPassNs;
  return Write();
}

Status FileHealthRecord::FullPassDone() {
  mine_.lastFullPassNs = NowNs();
  return Write();
}

Status FileHealthRecord::Write() {
  nlohmann::json record = {{"pid", *mine_.pid}, {"startedNs", *mine_.startedNs}};
  if (mine_.lastFullPassNs) record["lastFullPassNs"] = *mine_.lastFullPassNs;
  const std::string path = folder_ + "/health.json";
  // Writing to a temporary name and then renaming replaces "health.json" whole, so a reader never
  // sees a half-written record.
  const std::string temporary = path + ".tmp." + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << record.dump() << "\n";
    out.close();
    // This check comes after close so that a failed open, write or flush all end up here.
    if (!out) {
      unlink(temporary.c_str());
      return Status::Fail("cannot write " + temporary);
    }
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    unlink(temporary.c_str());
    return Status::Fail("cannot replace " + path + ": " + reason);
  }
  return Status::Ok();
}

AgentHealth FileHealthRecord::Read() {
  AgentHealth health;
  const int fd = open((folder_ + "/agent.lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // A write-lock probe through a separate open file description conflicts with any read lock
    // held elsewhere, so anything but F_UNLCK means a daemon holds the lock. If the file cannot be
    // opened, running keeps its default.
    health.running = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    close(fd);
  }
  std::ifstream in(folder_ + "/health.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions turns a missing or malformed file into a non-object, so every field
  // stays unset.
  const nlohmann::json record = nlohmann::json::parse(text.str(), nullptr, false);
  if (record.is_object()) {
    if (auto pid = Number(record, "pid")) health.pid = static_cast<int>(*pid);
    health.startedNs = Number(record, "startedNs");
    health.lastFullPassNs = Number(record, "lastFullPassNs");
  }
  if (!health.running) {
    // Only the record's history holds once no daemon does.
    health.pid.reset();
    health.startedNs.reset();
  }
  return health;
}

}  // namespace orvo::sync
