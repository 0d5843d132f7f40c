// The dispatcher thread: one thread that runs posted tasks in order and calls back when
// a registered descriptor (inotify, timer) becomes readable.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace orvo::platform::linux_impl {

class EventLoop {
 public:
  using Callback = std::function<void()>;
  using ReaderId = std::uint64_t;

  // The process's one loop, its thread started on first use. It is never destroyed: the
  // thread may still be waiting in the kernel while the process exits, and must find
  // everything it uses intact until then.
  static EventLoop& Instance();

  // Any thread.
  void Post(Callback task);

  // Dispatcher thread only. The callback runs whenever `fd` is readable (level
  // triggered) until the reader is removed; removing it stops every later call, even one
  // already reported by the same wait.
  ReaderId AddReader(int fd, Callback onReadable);
  void RemoveReader(ReaderId id);

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

 private:
  EventLoop();
  void Run();
  void RunTasks();

  int epoll_ = -1;
  int wake_ = -1;  // eventfd: tasks are waiting
  std::mutex mutex_;
  std::deque<Callback> tasks_;  // guarded by mutex_
  struct Reader {
    int fd;
    Callback callback;
  };
  std::unordered_map<ReaderId, Reader> readers_;  // dispatcher thread only
  ReaderId nextReader_ = 1;
};

}  // namespace orvo::platform::linux_impl
