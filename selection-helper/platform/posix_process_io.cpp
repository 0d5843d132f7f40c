#include "platform/posix_process_io.h"

#include <unistd.h>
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
      if (errno == EINTR) continue;
      return;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
}

// The folder of the running program, from the kernel rather than from argv or
// the environment, so what it loads or starts is always what was installed with it.
std::string programFolder() {
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(length));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void sleepAtLeast(double seconds) {
  if (!(seconds > 0)) return;
  timespec request{};
  request.tv_sec = static_cast<time_t>(seconds);
  request.tv_nsec = static_cast<long>(std::lround((seconds - std::floor(seconds)) * 1e9));
  if (request.tv_nsec >= 1000000000L) {
    request.tv_sec += 1;
    request.tv_nsec -= 1000000000L;
  }
  timespec remaining{};
  while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

}  // namespace selection_helper
