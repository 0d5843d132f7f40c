// An owned file descriptor, and reading one to its end.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace orvo::platform::linux_impl {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Opens a file for reading without waiting for a writer, as opening a named pipe would
// (a worker, or the JavaScript thread, could wait for ever); reads then block as usual.
inline FileDescriptor OpenReadable(const char* path) {
  FileDescriptor fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd) {
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

// Appends everything up to the end of the file; false with errno set on a failed read.
template <typename ByteVector>
bool ReadAll(int fd, ByteVector& out) {
  for (;;) {
    if (out.capacity() - out.size() < 65536) out.reserve(out.size() * 2 + 65536);
    const size_t used = out.size();
    out.resize(out.capacity());
    ssize_t count = read(fd, out.data() + used, out.size() - used);
    if (count < 0 && errno == EINTR) {
      out.resize(used);
      continue;
    }
    out.resize(used + (count > 0 ? static_cast<size_t>(count) : 0));
    if (count < 0) return false;
    if (count == 0) return true;
  }
}

}  // namespace orvo::platform::linux_impl
