/*
 * Asks a compositor that speaks the i3 IPC format, over its Unix socket, for the window tree and
 * picks out the focused window. askFocusedWindow connects without blocking, ipcExchange sends one
 * framed message and reads the framed reply, and focusedWindowInTree walks the JSON. Every wait
 * for connecting, sending and receiving uses one deadline through waitFor and remainingMs, so a
 * compositor that does not answer costs at most the timeout.
 */
#include "platform/keyboard/compositor_focus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

namespace selection_helper::keyboard {
namespace {

constexpr std::string_view kMagic = "i3-ipc";
constexpr std::uint32_t kGetTree = 4;
// The header is the 6-byte tag, a 4-byte length and a 4-byte type: 14 bytes.
constexpr std::size_t kHeaderSize = kMagic.size() + 8;
// Deeper trees than any real layout are no tree.
constexpr std::size_t kMaxDepth = 256;

// Converts the time left into poll's int milliseconds. It gives 0 once the deadline has passed, so
// poll returns at once, and it caps the value at 60000.
int remainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left.count(), 60000));
}

// Returns true when the descriptor is ready, hung up or in error, so the next call meets the error
// itself. It returns false on timeout or on a poll failure other than EINTR. After EINTR it polls
// again with the time left recomputed.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, remainingMs(deadline));
    if (ready > 0) return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool sendAll(int fd, const std::string& data, std::chrono::steady_clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL makes a peer that has closed give an EPIPE error, not a SIGPIPE that could end
    // the process.
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool receiveAll(int fd, char* out, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = recv(fd, out + got, size - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return false;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!waitFor(fd, POLLIN, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// Walks the tree with an explicit stack rather than recursion, so deep nesting cannot exhaust the
// call stack. The walk stops at the first node whose "focused" is true. A pid that is missing, not
// an integer, or outside 1 to INT32_MAX gives nothing rather than a further search.
std::optional<FocusedWindow> focusedWindowInTree(std::string_view json) {
  // With no callback and exceptions off, malformed JSON yields a discarded value instead of
  // throwing.
  const nlohmann::json tree = nlohmann::json::parse(json, nullptr, false);
  if (tree.is_discarded() || !tree.is_object()) return std::nullopt;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> stack{{&tree, 0}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_object()) continue;
    if (auto focused = node->find("focused");
        focused != node->end() && focused->is_boolean() && focused->get<bool>()) {
      auto pid = node->find("pid");
      if (pid == node->end() || !pid->is_number_integer()) return std::nullopt;
      const std::int64_t value = pid->get<std::int64_t>();
      if (value <= 0 || value > INT32_MAX) return std::nullopt;
      auto shell = node->find("shell");
      const bool xwayland = shell != node->end() && shell->is_string() && shell->get<std::string>() == "xwayland";
      auto id = node->find("id");
      // A missing or signed id gives 0, the value that marks windows as indistinguishable.
      const std::uint64_t number = id != node->end() && id->is_number_unsigned() ? id->get<std::uint64_t>() : 0;
      return FocusedWindow{static_cast<std::int32_t>(value), xwayland, number};
    }
    // Any node at depth 256 that is not the focused one rejects the whole reply; it is not merely
    // skipped.
    if (depth >= kMaxDepth) return std::nullopt;
    for (const char* key : {"nodes", "floating_nodes"}) {
      auto children = node->find(key);
      if (children == node->end() || !children->is_array()) continue;
      for (const nlohmann::json& child : *children) stack.emplace_back(&child, depth + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::string> ipcExchange(int fd, std::uint32_t type, std::string_view payload,
                                       std::chrono::steady_clock::time_point deadline,
                                       std::size_t maxReply) {
  // The message is the tag, then the payload length and the type as native-order 32-bit integers,
  // then the payload.
  std::string message(kMagic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  message.append(reinterpret_cast<const char*>(&length), sizeof length);
  message.append(reinterpret_cast<const char*>(&type), sizeof type);
  message.append(payload);
  if (!sendAll(fd, message, deadline)) return std::nullopt;
  char header[kHeaderSize];
  if (!receiveAll(fd, header, sizeof header, deadline)) return std::nullopt;
  if (std::string_view(header, kMagic.size()) != kMagic) return std::nullopt;
  std::uint32_t replyLength = 0, replyType = 0;
  std::memcpy(&replyLength, header + kMagic.size(), sizeof replyLength);
  std::memcpy(&replyType, header + kMagic.size() + 4, sizeof replyType);
  // The reply's length is checked against maxReply before the buffer is allocated. A reply of
  // another type counts as wrong.
  if (replyType != type || replyLength > maxReply) return std::nullopt;
  std::string reply(replyLength, '\0');
  if (!receiveAll(fd, reply.data(), reply.size(), deadline)) return std::nullopt;
  return reply;
}

FocusAnswer askFocusedWindow(const std::string& socketPath, std::chrono::milliseconds timeout,
                             std::size_t maxReply) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for a terminating NUL, which the zeroed address supplies, so a path of
  // sizeof(sun_path) bytes or more is refused.
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  FocusAnswer focus;
  int connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // A non-blocking connect may still be in progress. Once the socket is writable, SO_ERROR tells
  // whether it succeeded.
  if (connected != 0 && (errno == EAGAIN || errno == EINPROGRESS) && waitFor(fd, POLLOUT, deadline)) {
    int error = 0;
    socklen_t size = sizeof error;
    connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0 ? 0 : -1;
  }
  if (connected == 0) {
    if (std::optional<std::string> tree = ipcExchange(fd, kGetTree, {}, deadline, maxReply)) {
      // answered becomes true only when a reply came back; window can still be empty when the tree
      // had no focused process.
      focus = {true, focusedWindowInTree(*tree)};
    }
  }
  // The socket is closed on every path after it was created.
  close(fd);
  return focus;
}

}  // namespace selection_helper::keyboard
