/*
 * Low-level I/O for the process: unbuffered writes to standard output, non-blocking reads and
 * writes on other descriptors bounded by a deadline, the program's folder as the kernel reports
 * it, and a sleep that survives signals. writeAllBefore and readAllBefore share waitReady, which
 * polls until the descriptor is ready or millisecondsUntil reports that the deadline is spent.
 */
#include "platform/posix_process_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace selection_helper {

void writeAllToStandardOutput(std::string_view bytes) {
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, next, left);
    if (written < 0) {
      // A signal interrupted the write before any byte went, so try again; any other error drops
      // the rest.
      if (errno == EINTR) continue;
      return;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  // A deadline 90 s away yields 60000 and a past one yields 0; the write and read loops come back
  // here after each wait.
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

namespace {

// Waits until `fd` is ready for `events` or the deadline passes; false then.
bool waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  const int left = millisecondsUntil(deadline);
  if (left == 0) return false;
  pollfd descriptor{fd, events, 0};
  ::poll(&descriptor, 1, left);
  // Readiness, timeout and a poll failure all return true; the caller's next read or write shows
  // which it was, and a later call stops once the deadline is reached.
  return true;
}

}  // namespace

bool writeAllBefore(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (!waitReady(fd, POLLOUT, deadline)) return false;
  }
  return true;
}

bool readAllBefore(int fd, std::string& out, std::size_t limit, std::chrono::steady_clock::time_point deadline) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got > 0) {
      // The chunk that would cross the limit is not appended; out keeps what came before it.
      if (out.size() + static_cast<std::size_t>(got) > limit) return false;
      out.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (errno != EAGAIN && errno != EINTR) return false;
    if (!waitReady(fd, POLLIN, deadline)) return false;
  }
}

// The folder of the running program, from the kernel rather than from argv or
// the environment, so what it loads or starts is always what was installed with it.
std::string programFolder() {
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  // A length that fills the whole buffer may be cut short, so it counts as unknown.
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(length));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void sleepAtLeast(double seconds) {
  // Negative, zero and NaN all fail this test and return at once.
  if (!(seconds > 0)) return;
  timespec request{};
  request.tv_sec = static_cast<time_t>(seconds);
  // For example, 1.9999999999 s rounds to 1000000000 ns, which the check below carries into 2 s
  // and 0 ns.
  request.tv_nsec = static_cast<long>(std::lround((seconds - std::floor(seconds)) * 1e9));
  if (request.tv_nsec >= 1000000000L) {
    request.tv_sec += 1;
    request.tv_nsec -= 1000000000L;
  }
  timespec remaining{};
  while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

}  // namespace selection_helper
