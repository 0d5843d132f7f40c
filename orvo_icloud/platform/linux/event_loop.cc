#include "event_loop.h"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

namespace orvo::platform::linux_impl {
namespace {

constexpr std::uint64_t kWakeToken = 0;  // reader ids start at 1

// Nothing may leave a task or a callback: an exception escaping this thread would end
// the host's process.
void RunContained(const EventLoop::Callback& callback) {
  try {
    callback();
  } catch (...) {
  }
}

}  // namespace

EventLoop& EventLoop::Instance() {
  static EventLoop* loop = new EventLoop();
  return *loop;
}

EventLoop::EventLoop() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ >= 0 && wake_ >= 0) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeToken;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  }
  // The thread takes no signals sent to the process: they belong to the host's own
  // threads. Faults of the thread itself stay deliverable, so a crash is reported as one.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&all, fault);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    std::thread([this] { Run(); }).detach();
  } catch (...) {
    // No thread: posted tasks never run and subscriptions stay silent.
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void EventLoop::Post(Callback task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  const std::uint64_t one = 1;
  ssize_t ignored = write(wake_, &one, sizeof one);
  (void)ignored;
}

EventLoop::ReaderId EventLoop::AddReader(int fd, Callback onReadable) {
  const ReaderId id = nextReader_++;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = id;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return 0;
  readers_.emplace(id, Reader{fd, std::move(onReadable)});
  return id;
}

void EventLoop::RemoveReader(ReaderId id) {
  // A wait that already reported the descriptor finds no entry, and skips it.
  auto reader = readers_.find(id);
  if (reader == readers_.end()) return;
  epoll_ctl(epoll_, EPOLL_CTL_DEL, reader->second.fd, nullptr);
  readers_.erase(reader);
}

void EventLoop::RunTasks() {
  std::deque<Callback> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(tasks_);
  }
  for (Callback& task : batch) RunContained(task);
}

void EventLoop::Run() {
  pthread_setname_np(pthread_self(), "orvo-dispatch");
  if (epoll_ < 0 || wake_ < 0) return;
  std::vector<epoll_event> events(32);
  for (;;) {
    const int count = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      return;  // the set is unusable: end quietly rather than spin
    }
    for (int i = 0; i < count; ++i) {
      const std::uint64_t id = events[i].data.u64;
      if (id == kWakeToken) {
        std::uint64_t drained = 0;
        ssize_t ignored = read(wake_, &drained, sizeof drained);
        (void)ignored;
        continue;
      }
      auto reader = readers_.find(id);
      if (reader == readers_.end()) continue;
      Callback callback = reader->second.callback;  // it may remove its own reader
      RunContained(callback);
    }
    RunTasks();
  }
}

}  // namespace orvo::platform::linux_impl
