#include "identity_watch.h"

#include <sys/stat.h>

#include "cloud_layout.h"
#include "file_descriptor.h"

namespace orvo::platform::linux_impl {
namespace {

// Every way the identity file can come, go or get new bytes. A rewrite is compared once,
// when its writer closes the file; IN_MODIFY only tells a settling look to wait longer.
constexpr std::uint32_t kRootMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                    IN_MOVE_SELF;

// A settling look waits this long without writes to the file before it compares, and an
// empty file (a rewrite's truncation: the agent never writes an empty identity) is given
// up to kMaxSettleRounds such spells before it counts as signed out.
constexpr int kSettleMilliseconds = 200;
constexpr int kMaxSettleRounds = 10;

bool IsEmptyFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

}  // namespace

IdentityWatch::IdentityWatch(EventLoop& loop, std::string cloudRoot, IdentitySnapshot starting,
                             Notice notice, int pollMilliseconds)
    : root_(std::move(cloudRoot)),
      notice_(std::move(notice)),
      pollMilliseconds_(pollMilliseconds),
      inotify_(loop, [this](const inotify_event& event) { OnEvent(event); }),
      anchor_(inotify_, root_, kRootMask),
      poll_(loop, [this] {
        WatchOrPoll();
        RecheckWhenSettled();
      }),
      settle_(loop, [this] { OnSettled(); }),
      current_(std::move(starting)) {}

IdentityWatch::~IdentityWatch() { anchor_.Reset(); }

void IdentityWatch::Start() {
  if (root_.empty()) return;
  // Watched first, then looked at: a change before the look differs from the starting
  // identity, one after it is an event.
  WatchOrPoll();
  RecheckWhenSettled();
}

void IdentityWatch::WatchOrPoll() {
  anchor_.Update();
  const bool watching = inotify_.ok() && anchor_.Watching();
  if (watching == !polling_) return;
  polling_ = !watching;
  if (polling_) {
    poll_.Arm(pollMilliseconds_, true);
  } else {
    poll_.Disarm();
  }
}

IdentitySnapshot IdentityWatch::Read(const std::string& root) {
  Identity identity;
  if (root.empty()) return identity;
  const std::string path = root + "/.identity";
  FileDescriptor fd = OpenReadable(path.c_str());
  struct stat info {};
  if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
      info.st_size > kMaxIdentityTokenBytes) {
    return identity;  // signed out, as isSignedIn() says
  }
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.bytes.resize(identity.size);
  std::size_t done = 0;
  while (done < identity.bytes.size()) {
    const ssize_t count = read(fd.get(), identity.bytes.data() + done, identity.bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += static_cast<std::size_t>(count);
  }
  identity.bytes.resize(done);
  identity.present = done > 0;
  if (!identity.present) identity = Identity{};
  return identity;
}

void IdentityWatch::Recheck() {
  settleRounds_ = 0;
  settle_.Disarm();
  Identity now = Read(root_);
  if (now == current_) return;
  current_ = std::move(now);
  notice_();
}

void IdentityWatch::RecheckWhenSettled() {
  if (settleRounds_ > 0) return;  // one is pending already
  if (Read(root_) == current_ && !IsEmptyFile(root_ + "/.identity")) return;
  settleRounds_ = 1;
  settle_.Arm(kSettleMilliseconds, false);
}

void IdentityWatch::OnSettled() {
  if (settleRounds_ < kMaxSettleRounds && IsEmptyFile(root_ + "/.identity")) {
    ++settleRounds_;
    settle_.Arm(kSettleMilliseconds, false);
    return;
  }
  Recheck();
}

void IdentityWatch::OnEvent(const inotify_event& event) {
  if (event.wd < 0 || (event.mask & IN_Q_OVERFLOW)) {
    anchor_.Forget();  // the instance was started afresh without them
    WatchOrPoll();
    RecheckWhenSettled();
    return;
  }
  if (anchor_.IsAnchor(event.wd)) {
    WatchOrPoll();
    if (anchor_.rootWd() >= 0) RecheckWhenSettled();  // made with the identity already inside
    return;
  }
  if (event.wd != anchor_.rootWd()) return;
  if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
    anchor_.RootLost();
    WatchOrPoll();
    Recheck();
    return;
  }
  if (event.len == 0 || std::string_view(event.name) != ".identity") return;
  if (event.mask & IN_MODIFY) {
    if (settleRounds_ > 0) settle_.Arm(kSettleMilliseconds, false);  // still being written
    return;
  }
  Recheck();
}

}  // namespace orvo::platform::linux_impl
