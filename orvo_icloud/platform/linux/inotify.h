// Watches on the process's one inotify instance, and a timer, both read on the
// dispatcher thread.
#pragma once

#include <sys/inotify.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "event_loop.h"

namespace orvo::platform::linux_impl {

class InotifyHub;

// One user's share of the process's inotify instance. Every query and identity watch of
// the process shares that one instance, as the kernel allows only a few per user (128
// by default) and each costs a reader: a folder watched by several users is one kernel
// watch, and each user gets only the events of its own watches and masks.
class Inotify {
 public:
  // Called for each event of this user's watches, in the kernel's order; an event with
  // wd -1 and IN_Q_OVERFLOW means events were lost, and that every watch of this user is
  // gone (the instance was started afresh).
  using Handler = std::function<void(const inotify_event& event)>;
  Inotify(EventLoop& loop, Handler handler);
  ~Inotify();
  Inotify(const Inotify&) = delete;
  Inotify& operator=(const Inotify&) = delete;

  // False when no instance could be made (the per-user instance limit): nothing is
  // reported, and the owner falls back to looking periodically.
  bool ok() const;
  // The watch descriptor, or -1 with errno set. With IN_MASK_CREATE, a folder this user
  // already watches fails with EEXIST (one another user watches does not).
  int Add(const std::string& path, std::uint32_t mask);
  void Remove(int wd);
  // Drops every watch of this user; when they are all the instance has, by starting a new
  // instance: removing them one by one would queue a notice for each, which on a large
  // tree overflows the kernel's queue again. Also tries again to make an instance when
  // there was none. Events of dropped watches not yet handled are discarded.
  void Reopen();

 private:
  friend class InotifyHub;
  InotifyHub& hub_;
  Handler handler_;
  std::unordered_map<int, std::uint32_t> watches_;  // this user's: wd to its event mask
};

class Timer {
 public:
  Timer(EventLoop& loop, EventLoop::Callback onFire);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Fires once after `milliseconds`, or every `milliseconds` when `repeat`.
  void Arm(int milliseconds, bool repeat);
  void Disarm();

 private:
  EventLoop& loop_;
  EventLoop::Callback onFire_;
  int fd_ = -1;
  EventLoop::ReaderId reader_ = 0;
};

}  // namespace orvo::platform::linux_impl
