/*
 * Opens a path below an open folder through openat2 with links and escapes refused. On kernels
 * without openat2 it walks the path one component at a time with O_NOFOLLOW, and refuses absolute
 * paths and ".." with EXDEV.
 */
#include "open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace orvo::platform::linux_impl {

FileDescriptor OpenBeneath(int top, const std::string& below, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
  const long fd = syscall(SYS_openat2, top, below.c_str(), &how, sizeof how);
  if (fd >= 0) return FileDescriptor(static_cast<int>(fd));
  // Any error other than ENOSYS is the kernel's answer about the path and is returned unchanged;
  // only a missing syscall falls back.
  if (errno != ENOSYS) return FileDescriptor();
  // Kernels without openat2: one component at a time, none followed, none "..".
  if (below.empty() || below.front() == '/') {
    errno = EXDEV;
    return FileDescriptor();
  }
  FileDescriptor folder(fcntl(top, F_DUPFD_CLOEXEC, 0));
  for (size_t start = 0; folder && start < below.size();) {
    const size_t slash = below.find('/', start);
    const bool last = slash == std::string::npos;
    const std::string name = below.substr(start, (last ? below.size() : slash) - start);
    if (name == "..") {
      errno = EXDEV;
      return FileDescriptor();
    }
    // Middle components open only as folders and the caller's flags apply to the last one, so
    // "a/b/c" opens a and b read-only, then c with flags.
    const int componentFlags = last ? flags : O_RDONLY | O_DIRECTORY;
    folder = FileDescriptor(openat(folder.get(), name.empty() ? "." : name.c_str(),
                                   componentFlags | O_NOFOLLOW | O_CLOEXEC));
    start = last ? below.size() : slash + 1;
  }
  return folder;
}

}  // namespace orvo::platform::linux_impl
