#include "inotify.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace orvo::platform::linux_impl {

// The process's inotify instance and who uses which watch. Dispatcher thread only.
class InotifyHub {
 public:
  // Never destroyed, as the loop it reads on.
  static InotifyHub& Of(EventLoop& loop) {
    static InotifyHub* hub = new InotifyHub(loop);
    return *hub;
  }

  void Attach(Inotify* user) {
    users_.push_back(user);
    if (fd_ < 0) Open();
  }

  void Detach(Inotify* user) {
    RemoveAll(user);
    std::erase(users_, user);
    if (users_.empty()) Close();  // an idle process holds no instance
  }

  bool ok() const { return fd_ >= 0; }

  int Add(Inotify* user, const std::string& path, std::uint32_t mask) {
    if (fd_ < 0) {
      errno = EBADF;
      return -1;
    }
    // Another user's watch on the same folder is kept and widened, never replaced.
    const int wd = inotify_add_watch(fd_, path.c_str(), (mask & ~IN_MASK_CREATE) | IN_MASK_ADD);
    if (wd < 0) return -1;
    auto mine = user->watches_.find(wd);
    if (mine != user->watches_.end()) {
      if (mask & IN_MASK_CREATE) {
        errno = EEXIST;
        return -1;
      }
      mine->second |= mask;
      return wd;
    }
    user->watches_[wd] = mask;
    ++users_of_[wd];
    return wd;
  }

  void Remove(Inotify* user, int wd) {
    if (user->watches_.erase(wd) == 0) return;
    auto count = users_of_.find(wd);
    if (count == users_of_.end() || --count->second > 0) return;
    users_of_.erase(count);
    inotify_rm_watch(fd_, wd);
  }

  void RemoveAll(Inotify* user) {
    if (user->watches_.empty()) return;
    if (user->watches_.size() == users_of_.size() && SoleUser(user)) {
      // All the instance has: a new instance drops them at once.
      user->watches_.clear();
      users_of_.clear();
      Close();
      Open();
      return;
    }
    while (!user->watches_.empty()) Remove(user, user->watches_.begin()->first);
  }

  void Reopen(Inotify* user) {
    RemoveAll(user);
    if (fd_ < 0) Open();
  }

 private:
  explicit InotifyHub(EventLoop& loop) : loop_(loop) {}

  bool SoleUser(const Inotify* user) const {
    for (const auto& [wd, count] : users_of_) {
      if (count != 1 || user->watches_.count(wd) == 0) return false;
    }
    return true;
  }

  void Open() {
    ++generation_;
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) reader_ = loop_.AddReader(fd_, [this] { Drain(); });
  }

  void Close() {
    if (reader_ != 0) loop_.RemoveReader(reader_);
    reader_ = 0;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // Events were lost: every user must look again. The watches go with a new instance
  // (dropping them one by one would flood the queue again), then each user is told.
  void Overflowed(const inotify_event& event) {
    for (Inotify* user : users_) user->watches_.clear();
    users_of_.clear();
    Close();
    Open();
    const std::vector<Inotify*> users = users_;
    for (Inotify* user : users) {
      if (std::find(users_.begin(), users_.end(), user) != users_.end()) user->handler_(event);
    }
  }

  void Dispatch(const inotify_event& event) {
    const bool ignored = (event.mask & IN_IGNORED) != 0;
    std::vector<Inotify*> receivers;
    for (Inotify* user : users_) {
      auto watch = user->watches_.find(event.wd);
      if (watch == user->watches_.end()) continue;
      const bool wanted = (event.mask & watch->second & IN_ALL_EVENTS) != 0 ||
                          (event.mask & (IN_IGNORED | IN_UNMOUNT)) != 0;
      if (ignored) user->watches_.erase(watch);  // the kernel has dropped the watch
      if (wanted) receivers.push_back(user);
    }
    if (ignored) users_of_.erase(event.wd);
    for (Inotify* user : receivers) {
      // A user that went away meanwhile (its owner's handler ended it) hears nothing.
      if (std::find(users_.begin(), users_.end(), user) != users_.end()) user->handler_(event);
    }
  }

  void Drain() {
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
        if (event.wd < 0 || (event.mask & IN_Q_OVERFLOW)) {
          Overflowed(*whole);
        } else {
          Dispatch(*whole);
        }
        // A new instance was started: the rest of the buffer names old watches.
        if (generation_ != generation) return;
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      }
    }
  }

  EventLoop& loop_;
  int fd_ = -1;
  EventLoop::ReaderId reader_ = 0;
  std::uint64_t generation_ = 0;  // changes with each instance
  std::vector<Inotify*> users_;
  std::unordered_map<int, int> users_of_;  // wd to how many users watch it
};

Inotify::Inotify(EventLoop& loop, Handler handler)
    : hub_(InotifyHub::Of(loop)), handler_(std::move(handler)) {
  hub_.Attach(this);
}

Inotify::~Inotify() { hub_.Detach(this); }

bool Inotify::ok() const { return hub_.ok(); }

int Inotify::Add(const std::string& path, std::uint32_t mask) { return hub_.Add(this, path, mask); }

void Inotify::Remove(int wd) { hub_.Remove(this, wd); }

void Inotify::Reopen() { hub_.Reopen(this); }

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
