#include "inotify.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace orvo::platform::linux_impl {

Inotify::Inotify(EventLoop& loop, Handler handler) : loop_(loop), handler_(std::move(handler)) {
  Open();
}

Inotify::~Inotify() { Close(); }

void Inotify::Open() {
  ++generation_;
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0) reader_ = loop_.AddReader(fd_, [this] { Drain(); });
}

void Inotify::Close() {
  if (reader_ != 0) loop_.RemoveReader(reader_);
  reader_ = 0;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void Inotify::Reopen() {
  Close();
  Open();
}

int Inotify::Add(const std::string& path, std::uint32_t mask) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  return inotify_add_watch(fd_, path.c_str(), mask);
}

void Inotify::Remove(int wd) {
  if (fd_ >= 0 && wd >= 0) inotify_rm_watch(fd_, wd);
}

void Inotify::Drain() {
  alignas(inotify_event) char buffer[64 * 1024];
  const std::uint64_t generation = generation_;
  for (;;) {
    const ssize_t length = read(fd_, buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) return;  // EAGAIN: all read
    for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
      inotify_event event;
      std::memcpy(&event, buffer + offset, sizeof event);
      const auto* whole = reinterpret_cast<const inotify_event*>(buffer + offset);
      handler_(*whole);
      // The handler started a new instance: the rest of the buffer names old watches.
      if (generation_ != generation) return;
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
}

Timer::Timer(EventLoop& loop, EventLoop::Callback onFire) : loop_(loop), onFire_(std::move(onFire)) {
  fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ >= 0) {
    reader_ = loop_.AddReader(fd_, [this] {
      std::uint64_t expirations = 0;
      if (read(fd_, &expirations, sizeof expirations) == sizeof expirations) onFire_();
    });
  }
}

Timer::~Timer() {
  if (reader_ != 0) loop_.RemoveReader(reader_);
  if (fd_ >= 0) close(fd_);
}

void Timer::Arm(int milliseconds, bool repeat) {
  if (fd_ < 0) return;
  itimerspec timing{};
  timing.it_value.tv_sec = milliseconds / 1000;
  timing.it_value.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  if (repeat) timing.it_interval = timing.it_value;
  timerfd_settime(fd_, 0, &timing, nullptr);
}

void Timer::Disarm() {
  if (fd_ < 0) return;
  itimerspec timing{};
  timerfd_settime(fd_, 0, &timing, nullptr);
}

}  // namespace orvo::platform::linux_impl
