#include "platform/write_turn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/posix_process_io.h"

namespace selection_helper {
namespace {

constexpr const char* kLockName = "selection-helper.write-lock";
// Between tries while another run writes: short next to a typed write's length.
constexpr double kRetrySeconds = 0.005;

bool onlyOurs(const struct stat& info) { return info.st_uid == geteuid() && (info.st_mode & 022) == 0; }

}  // namespace

WriteTurn::WriteTurn(WriteTurn&& other) noexcept
    : state_(other.state_), fd_(std::exchange(other.fd_, -1)) {}

WriteTurn& WriteTurn::operator=(WriteTurn&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    state_ = other.state_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

WriteTurn::~WriteTurn() {
  if (fd_ >= 0) close(fd_);
}

std::string runtimeFolder() {
  if (const char* folder = std::getenv("XDG_RUNTIME_DIR"); folder != nullptr && folder[0] == '/') return folder;
  return "/run/user/" + std::to_string(geteuid());
}

WriteTurn takeWriteTurn(const std::string& folder, std::chrono::steady_clock::time_point deadline) {
  if (folder.empty() || folder[0] != '/') return {};
  const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directory < 0) return {};
  struct stat info {};
  if (fstat(directory, &info) != 0 || !S_ISDIR(info.st_mode) || !onlyOurs(info)) {
    close(directory);
    return {};
  }
  // Close-on-exec: the program that serves a lent clipboard outlives the run and must
  // not keep the turn. Non-blocking: a FIFO put there must not hold the run up.
  const int fd = openat(directory, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  close(directory);
  if (fd < 0) return {};
  const bool safe = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && onlyOurs(info) &&
                    (info.st_mode & 077) == 0;
  while (safe) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return WriteTurn(WriteTurnState::taken, fd);
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      return WriteTurn(WriteTurnState::busy, -1);
    }
    sleepAtLeast(kRetrySeconds);
  }
  close(fd);
  return {};
}

}  // namespace selection_helper
