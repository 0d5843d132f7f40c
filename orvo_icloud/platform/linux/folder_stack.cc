#include "folder_stack.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvo::platform::linux_impl {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Every entry of an open folder but "." and "..", in the file system's order.
int ReadEntries(int fd, std::vector<FolderStack::Entry>& out) {
  alignas(dirent64) char buffer[16384];
  for (;;) {
    const ssize_t count = getdents64(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno;
    if (count == 0) return 0;
    for (ssize_t offset = 0; offset < count;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      out.push_back({name, entry->d_type});
    }
  }
}

}  // namespace

FolderStack::FolderStack(std::string path) : path_(std::move(path)) {}

std::string FolderStack::PathOf(const std::string& name) const {
  return path_ == "/" ? path_ + name : path_ + "/" + name;
}

int FolderStack::Enter(int parent, const char* name, bool readEntries) {
  FileDescriptor fd(openat(parent, name, kFolderFlags));
  if (!fd) return errno;
  return Push(std::move(fd), name, readEntries);
}

int FolderStack::Adopt(FileDescriptor folder, bool readEntries) {
  return Push(std::move(folder), std::string(), readEntries);
}

int FolderStack::Push(FileDescriptor fd, std::string name, bool readEntries) {
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return errno;
  Frame frame;
  frame.device = info.st_dev;
  frame.inode = info.st_ino;
  if (readEntries) {
    if (int e = ReadEntries(fd.get(), frame.entries)) return e;
    std::reverse(frame.entries.begin(), frame.entries.end());  // Next takes from the back
  }
  frame.pathLength = path_.size();
  if (!frames_.empty()) {
    // Appended in place: a copy of the whole path per level would cost the square of the depth.
    if (path_ != "/") path_ += '/';
    path_ += name;
  }
  frame.name = std::move(name);
  frame.fd = std::move(fd);
  frames_.push_back(std::move(frame));
  ++open_;
  // Keep within the bound by closing the folder furthest up, never the first level:
  // it is where a walk goes on from when a folder between could not be opened again.
  if (open_ > kOpenFolders) {
    Frame& furthest = frames_[frames_.size() - kOpenFolders];
    if (&furthest != &frames_.front() && furthest.fd) {
      furthest.fd.Reset();
      --open_;
    }
  }
  return 0;
}

std::optional<FolderStack::Entry> FolderStack::Next() {
  std::vector<Entry>& entries = frames_.back().entries;
  if (entries.empty()) return std::nullopt;
  Entry entry = std::move(entries.back());
  entries.pop_back();
  return entry;
}

int FolderStack::Reopen(Frame& frame, int child) {
  FileDescriptor fd(openat(child, "..", kFolderFlags));
  if (!fd) return errno;
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return errno;
  if (info.st_dev != frame.device || info.st_ino != frame.inode) return ESTALE;
  frame.fd = std::move(fd);
  ++open_;
  return 0;
}

int FolderStack::Leave() {
  Frame top = std::move(frames_.back());
  frames_.pop_back();
  path_.resize(top.pathLength);
  int result = 0;
  if (!frames_.empty() && !frames_.back().fd) {
    result = top.fd ? Reopen(frames_.back(), top.fd.get()) : ESTALE;
    // A folder that cannot be reached again is given up, with every closed one below it.
    while (result != 0 && !frames_.empty() && !frames_.back().fd) {
      path_.resize(frames_.back().pathLength);
      frames_.pop_back();
    }
  }
  if (top.fd) --open_;
  return result;
}

}  // namespace orvo::platform::linux_impl
