// An inotify instance and a timer, both read on the dispatcher thread.
#pragma once

#include <sys/inotify.h>

#include <cstdint>
#include <functional>
#include <string>

#include "event_loop.h"

namespace orvo::platform::linux_impl {

class Inotify {
 public:
  // Called for each event, in the kernel's order; an event with wd -1 and IN_Q_OVERFLOW
  // means events were lost.
  using Handler = std::function<void(const inotify_event& event)>;
  Inotify(EventLoop& loop, Handler handler);
  ~Inotify();
  Inotify(const Inotify&) = delete;
  Inotify& operator=(const Inotify&) = delete;

  // False when no instance could be made (the per-user instance limit): nothing is
  // reported, and the owner falls back to looking periodically.
  bool ok() const { return fd_ >= 0; }
  // The watch descriptor, or -1 with errno set.
  int Add(const std::string& path, std::uint32_t mask);
  void Remove(int wd);
  // Drops every watch at once by starting a new instance: removing them one by one would
  // queue a notice for each, which on a large tree overflows the kernel's queue again.
  // Events of the old instance not yet handled are discarded.
  void Reopen();

 private:
  void Open();
  void Close();
  void Drain();

  EventLoop& loop_;
  Handler handler_;
  int fd_ = -1;
  EventLoop::ReaderId reader_ = 0;
  std::uint64_t generation_ = 0;  // changes with each instance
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
