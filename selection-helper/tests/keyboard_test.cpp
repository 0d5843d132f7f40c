// The keyboards' parts that need no display: the made-up keymap (compiled here with
// the same XKB library the applications use), the compositor's focus reply and its
// exchange, and which keyboard is used when.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/keyboard/compositor_focus.h"
#include "platform/keyboard/keyboard_backends.h"
#include "platform/keyboard/virtual_keymap.h"

namespace selection_helper::keyboard {
namespace {

// Compiles a keymap text with no environment names or default includes, so only the given text
// decides the result. It owns the context, keymap and state and releases them in reverse order of
// creation. When compilation fails, keymap and state stay null, which the tests check through
// keymap.
struct CompiledKeymap {
  xkb_context* context = xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_ENVIRONMENT_NAMES | XKB_CONTEXT_NO_DEFAULT_INCLUDES));
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;

  explicit CompiledKeymap(const std::string& text) {
    keymap = xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap != nullptr) state = xkb_state_new(keymap);
  }
  ~CompiledKeymap() {
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
  }
  // XKB keycodes are evdev codes plus 8, hence the offset in both lookups.
  std::uint32_t keysym(std::uint32_t evdev) const { return xkb_state_key_get_one_sym(state, evdev + 8); }
  char32_t character(std::uint32_t evdev) const { return xkb_state_key_get_utf32(state, evdev + 8); }
};

// Widens a UTF-32 literal into the vector form that prepare takes.
std::vector<char32_t> chars(std::u32string_view text) { return {text.begin(), text.end()}; }

// prepare from position 0 must take the whole text and report that the keymap changed. Each
// character must get its own key, and the compiled keymap must give that character back for that
// key. BackSpace keeps its keysym and is never given a character.
TEST(VirtualKeys, KeymapTypesEveryCharacterWithItsOwnKey) {
  // ASCII, Latin-1 and Latin Extended, a combining mark on its own, CJK, an emoji
  // and its skin tone (outside the BMP), the characters XKB names specially.
  const std::vector<char32_t> text = chars(U"aZ ß\u0153\u0301\u4E2D\U0001F44D\U0001F3FD<>\"{}");
  VirtualKeys keys;
  bool changed = false;
  ASSERT_EQ(keys.prepare(text, 0, changed), text.size());
  EXPECT_TRUE(changed);
  CompiledKeymap compiled(keys.keymapText());
  ASSERT_NE(compiled.keymap, nullptr) << keys.keymapText();
  std::set<std::uint32_t> used;
  for (char32_t c : text) {
    const std::optional<std::uint32_t> key = keys.keyOf(c);
    ASSERT_TRUE(key) << static_cast<std::uint32_t>(c);
    EXPECT_TRUE(used.insert(*key).second) << "two characters share a key";
    EXPECT_EQ(compiled.character(*key), c) << static_cast<std::uint32_t>(c);
  }
  EXPECT_EQ(compiled.keysym(kBackSpaceCode), XKB_KEY_BackSpace);
  EXPECT_FALSE(used.contains(kBackSpaceCode));
}

TEST(VirtualKeys, LineBreakIsReturnAndUntypableCharactersStop) {
  VirtualKeys keys;
  bool changed = false;
  ASSERT_EQ(keys.prepare(chars(U"a\nb"), 0, changed), 3u);
  CompiledKeymap compiled(keys.keymapText());
  ASSERT_NE(compiled.keymap, nullptr);
  // A line break gets a key whose keysym is Return, not a character key.
  EXPECT_EQ(compiled.keysym(*keys.keyOf(U'\n')), XKB_KEY_Return);
  // A control character or a lone surrogate has no key: the stretch ends before it.
  EXPECT_EQ(keys.prepare(chars(U"ab\tc"), 0, changed), 2u);
  // 0xD800 is a lone surrogate; the stretch stops after "x", so 1 is returned.
  EXPECT_EQ(keys.prepare({U'x', char32_t{0xD800}}, 0, changed), 1u);
  EXPECT_EQ(keys.prepare(chars(U"\x07"), 0, changed), 0u);
}

TEST(VirtualKeys, KeysChangeCharacterOnlyBetweenStretches) {
  // Three keys for five distinct characters: the first stretch takes three, and the
  // next stretch reuses the keys given longest ago, never one of its own.
  VirtualKeys keys({30, 31, 32});
  const std::vector<char32_t> text = chars(U"abcabde");
  bool changed = false;
  // The first five characters use only a, b and c, so three keys suffice. The stretch stops before
  // d, which would need a fourth.
  ASSERT_EQ(keys.prepare(text, 0, changed), 5u);  // "abcab": a, b, c need no new key
  EXPECT_TRUE(changed);
  const std::uint32_t keyOfC = *keys.keyOf(U'c');
  // d and e take the keys first given to a and b, the two given longest ago. So a loses its key
  // and c keeps its own.
  ASSERT_EQ(keys.prepare(text, 5, changed), 2u);  // "de"
  EXPECT_TRUE(changed);
  EXPECT_NE(*keys.keyOf(U'd'), *keys.keyOf(U'e'));
  EXPECT_EQ(keys.keyOf(U'c'), keyOfC) << "the key typed last kept its character";
  EXPECT_FALSE(keys.keyOf(U'a'));
  // Characters already on keys change nothing.
  ASSERT_EQ(keys.prepare(chars(U"ddee"), 0, changed), 4u);
  EXPECT_FALSE(changed);
  // A stretch ends where it would need a fourth key.
  VirtualKeys few({30, 31, 32});
  EXPECT_EQ(few.prepare(chars(U"abcd"), 0, changed), 3u);
}

// The list holds 48 codes and none of them is one of the listed special keys.
TEST(VirtualKeys, CharacterKeysAvoidSpecialKeys) {
  const std::vector<std::uint32_t>& codes = characterKeyCodes();
  // Escape, BackSpace, Tab, Enter, Ctrl, Shift, Alt, space, Caps Lock, F1..F10, Num
  // Lock, keypad 7, F11, F12, F13: a browser may act on such a key's code.
  for (std::uint32_t special : {1u, 14u, 15u, 28u, 29u, 42u, 54u, 56u, 57u, 58u, 59u, 63u, 68u, 69u,
                                71u, 87u, 88u, 183u}) {
    EXPECT_EQ(std::count(codes.begin(), codes.end(), special), 0) << special;
  }
  EXPECT_EQ(codes.size(), 48u);
}

// A focused node is found in nodes or floating_nodes at any depth, and shell "xwayland" marks an
// XWayland window. The pid must be a positive integer that fits 32 bits; 4294967338 lies above
// 2^32. A focused node without a pid, nodes that are not a list, broken JSON or a non-object top
// level give nothing.
TEST(CompositorFocus, FocusedWindowInTree) {
  struct Case {
    const char* name;
    const char* json;
    std::optional<std::int32_t> pid;
    bool xwayland;
  };
  const Case cases[] = {
      {"native window in a workspace",
       R"({"focused":false,"nodes":[{"type":"output","nodes":[{"type":"workspace","nodes":[
          {"type":"con","focused":false,"pid":10},{"type":"con","focused":true,"pid":42,"shell":"xdg_shell"}]}]}]})",
       42, false},
      {"XWayland window floating",
       R"({"nodes":[{"nodes":[{"floating_nodes":[{"focused":true,"pid":7,"shell":"xwayland"}]}]}]})", 7, true},
      {"empty workspace focused", R"({"nodes":[{"nodes":[{"type":"workspace","focused":true}]}]})",
       std::nullopt, false},
      {"nothing focused", R"({"nodes":[{"pid":3}]})", std::nullopt, false},
      {"pid not a number", R"({"nodes":[{"focused":true,"pid":"42"}]})", std::nullopt, false},
      {"pid out of range", R"({"nodes":[{"focused":true,"pid":4294967338}]})", std::nullopt, false},
      {"no pid", R"({"nodes":[{"focused":true,"pid":0}]})", std::nullopt, false},
      {"nodes not a list", R"({"nodes":{"focused":true,"pid":5}})", std::nullopt, false},
      {"not JSON", R"({"nodes":[)", std::nullopt, false},
      {"not an object", R"([{"focused":true,"pid":5}])", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const std::optional<FocusedWindow> focus = focusedWindowInTree(c.json);
    ASSERT_EQ(focus.has_value(), c.pid.has_value()) << c.name;
    if (focus) {
      EXPECT_EQ(focus->pid, *c.pid) << c.name;
      EXPECT_EQ(focus->xwayland, c.xwayland) << c.name;
    }
  }
}

// 5000 nested levels surround a focused node with pid 9; the expected answer is nothing, not pid
// 9.
TEST(CompositorFocus, DeepTreeIsRefusedWithoutRecursion) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += R"({"nodes":[)";
  deep += R"({"focused":true,"pid":9})";
  for (int i = 0; i < 5000; ++i) deep += "]}";
  EXPECT_FALSE(focusedWindowInTree(deep));
}

// Frame layout: the magic, then the payload length and the type as 32-bit values in host byte
// order, then the payload. With "i3-ipc" the header is 6 + 4 + 4 = 14 bytes.
std::string frame(std::uint32_t type, std::string_view payload, std::string_view magic = "i3-ipc") {
  std::string message(magic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  message.append(reinterpret_cast<const char*>(&length), 4);
  message.append(reinterpret_cast<const char*>(&type), 4);
  message.append(payload);
  return message;
}

// A compositor on the other end of a socket pair that reads the request and answers
// with `reply` (or nothing), then keeps its end open until the helper's side is done.
class ScriptedCompositor {
 public:
  // The non-blocking peer thread reads until it holds at least 14 bytes, a whole header with empty
  // payload. Only then does it send the reply.
  explicit ScriptedCompositor(std::string reply) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_), 0);
    peer_ = std::thread([this, reply = std::move(reply)] {
      std::string request;
      char buffer[256];
      while (request.size() < 14) {
        const ssize_t n = recv(fds_[1], buffer, sizeof buffer, MSG_WAITALL);
        // A would-block or error result waits up to five seconds for input. End of file or a quiet
        // poll ends the thread without answering.
        if (n <= 0) {
          pollfd entry{fds_[1], POLLIN, 0};
          if (n == 0 || poll(&entry, 1, 5000) <= 0) return;
          continue;
        }
        request.append(buffer, static_cast<std::size_t>(n));
      }
      // received is set only once a full header has arrived, so a request cut short leaves it
      // empty.
      received = request;
      for (std::size_t sent = 0; sent < reply.size();) {
        // MSG_NOSIGNAL makes a closed helper side return an error instead of raising SIGPIPE.
        const ssize_t n = send(fds_[1], reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          pollfd entry{fds_[1], POLLOUT, 0};
          if (n == 0 || poll(&entry, 1, 5000) <= 0) return;
          continue;
        }
        sent += static_cast<std::size_t>(n);
      }
    });
  }
  // Closing the helper's end first lets a peer waiting in poll see the hang-up and return, so join
  // cannot hang; the peer's own end is closed after.
  ~ScriptedCompositor() {
    close(fds_[0]);
    peer_.join();
    close(fds_[1]);
  }
  int helperSide() const { return fds_[0]; }
  std::string received;

 private:
  int fds_[2] = {-1, -1};
  std::thread peer_;
};

// Only a reply of type 4 with the i3-ipc magic and a payload within the 1024-byte limit gives its
// payload back. An empty payload gives an empty string rather than nothing, and truncated replies
// give nothing once the 300 ms deadline passes.
TEST(CompositorFocus, IpcExchange) {
  struct Case {
    const char* name;
    std::string reply;
    std::optional<std::string> payload;
  };
  const std::string tree = R"({"focused":true,"pid":1})";
  const Case cases[] = {
      {"a whole reply", frame(4, tree), tree},
      {"an empty payload", frame(4, ""), std::string()},
      {"a reply of another type", frame(5, tree), std::nullopt},
      {"a wrong magic", frame(4, tree, "i3-ipx"), std::nullopt},
      {"larger than allowed", frame(4, std::string(2000, ' ')), std::nullopt},
      {"cut short, the socket then quiet", frame(4, tree).substr(0, 20), std::nullopt},
      {"half a header", frame(4, tree).substr(0, 7), std::nullopt},
  };
  for (const Case& c : cases) {
    ScriptedCompositor compositor(c.reply);
    // A quiet socket ends the exchange at its deadline, not later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    // Arguments: the socket, request type 4, an empty request payload, the deadline and the
    // largest reply payload accepted.
    const std::optional<std::string> got = ipcExchange(compositor.helperSide(), 4, {}, deadline, 1024);
    EXPECT_EQ(got, c.payload) << c.name;
  }
  // The request: the magic, the payload's length, the type, the payload.
  ScriptedCompositor compositor(frame(4, ""));
  ipcExchange(compositor.helperSide(), 4, {}, std::chrono::steady_clock::now() + std::chrono::seconds(5), 1024);
  // The request sent for type 4 with no payload must be exactly the 14-byte header built by frame.
  EXPECT_EQ(compositor.received, frame(4, ""));
}

TEST(CompositorFocus, UnreachableCompositorTellsNothing) {
  // An empty path, a path in a missing folder, and 200 characters, more than a Unix socket address
  // holds, must each end with no answer.
  for (const std::string& path : {std::string(), std::string("/nonexistent/orvo-test.sock"), std::string(200, 'x')}) {
    EXPECT_FALSE(askFocusedWindow(path, std::chrono::milliseconds(200)).answered) << path;
  }
}

// Without Wayland, and on Wayland without compositor IPC, the X11 keyboard is used. With IPC, a
// native window or no focused window uses the Wayland keyboard, and an XWayland window uses X11
// checked by the compositor. When the compositor gives no answer, no keyboard is chosen.
TEST(KeyboardRouteTest, ChoosesTheKeyboardThatReachesTheFocusedWindow) {
  struct Case {
    const char* name;
    bool wayland;
    bool ipc;
    FocusAnswer focus;
    KeyboardRoute route;
  };
  const FocusAnswer native{true, FocusedWindow{5, false}};
  const Case cases[] = {
      {"X11 session", false, false, {}, KeyboardRoute::x11},
      {"X11 session with a stray compositor socket", false, true, native, KeyboardRoute::x11},
      {"Wayland without compositor IPC (GNOME, KDE)", true, false, {}, KeyboardRoute::x11},
      {"sway, native window", true, true, native, KeyboardRoute::wayland},
      {"sway, XWayland window", true, true, {true, FocusedWindow{5, true}}, KeyboardRoute::x11CheckedByCompositor},
      {"sway, no window focused", true, true, {true, std::nullopt}, KeyboardRoute::wayland},
      {"sway, no answer", true, true, {}, KeyboardRoute::none},
  };
  for (const Case& c : cases) EXPECT_EQ(routeKeyboard(c.wayland, c.ipc, c.focus), c.route) << c.name;
}

// A compositor socket whose other end never answers, or hangs up at once: the virtual
// keyboard is not made, and the helper does not wait for ever.
TEST(WaylandKeyboardTest, SilentOrVanishingCompositorGivesNoKeyboard) {
  // Each pass binds a fresh listening socket at wayland-test in a new temporary folder. The silent
  // pass never accepts, and the hang-up pass accepts and closes at once.
  char folder[] = "/tmp/orvo-wayland-test.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  for (const bool hangUp : {false, true}) {
    const std::string path = std::string(folder) + "/wayland-test";
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 4), 0);
    std::thread peer([server, hangUp] {
      if (!hangUp) return;  // the connection waits in the backlog, never read
      const int client = accept(server, nullptr, nullptr);
      if (client >= 0) close(client);
    });
    // These two variables point the Wayland connection at the test socket; only WAYLAND_DISPLAY is
    // removed afterward.
    setenv("XDG_RUNTIME_DIR", folder, 1);
    setenv("WAYLAND_DISPLAY", "wayland-test", 1);
    EXPECT_EQ(openWaylandKeyboard(), nullptr) << (hangUp ? "hang-up" : "silent");
    unsetenv("WAYLAND_DISPLAY");
    // Joining before closing the server keeps the socket open while the hang-up thread accepts;
    // the silent thread has already returned.
    peer.join();
    close(server);
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(folder);
}

// A keyboard whose only scripted answer is its focused process; every other operation does nothing
// or reports failure.
class ScriptedKeyboard final : public Keyboard {
 public:
  explicit ScriptedKeyboard(std::optional<std::int32_t> focus) : focus_(focus) {}
  std::optional<std::int32_t> focusedProcess() override { return focus_; }
  bool modifiersHeld() override { return false; }
  std::size_t prepare(const std::vector<char32_t>&, std::size_t) override { return 0; }
  bool type(const std::vector<char32_t>&, std::size_t, std::size_t) override { return false; }
  bool eraseSelection() override { return false; }
  void restore() override {}

 private:
  std::optional<std::int32_t> focus_;
};

// The wrapped keyboard's focus counts only when the compositor reports a focused window of the
// keyboard's kind, XWayland or native. For the native keyboard the compositor's pid is the answer.
// For XTest the X focus must also equal that pid, and a silent compositor gives nothing.
TEST(KeyboardRouteTest, CheckedKeyboardTrustsOnlyAWindowOfItsKind) {
  struct Case {
    const char* name;
    bool xwayland;
    std::optional<FocusedWindow> compositor;
    std::optional<std::int32_t> xFocus;
    std::optional<std::int32_t> focused;
  };
  const Case cases[] = {
      {"native keyboard, native window", false, FocusedWindow{42, false}, std::nullopt, 42},
      {"native keyboard, focus moved to XWayland", false, FocusedWindow{42, true}, std::nullopt, std::nullopt},
      {"native keyboard, compositor silent", false, std::nullopt, std::nullopt, std::nullopt},
      {"XTest, X focus agrees", true, FocusedWindow{7, true}, 7, 7},
      {"XTest, X focus stale", true, FocusedWindow{7, true}, 8, std::nullopt},
      {"XTest, focus moved to a native window", true, FocusedWindow{7, false}, 7, std::nullopt},
  };
  for (const Case& c : cases) {
    // The lambda holds c by reference, which stays valid while keyboard lives within this pass of
    // the loop.
    CompositorCheckedKeyboard keyboard(std::make_unique<ScriptedKeyboard>(c.xFocus), c.xwayland,
                                       [&c] { return c.compositor; });
    EXPECT_EQ(keyboard.focusedProcess(), c.focused) << c.name;
  }
}

// Both windows belong to pid 42. The focus carries the compositor's container id, 4 and then 9, so
// a focus change within one process still shows.
TEST(KeyboardRouteTest, TheCompositorsContainerTellsTwoWindowsOfOneProcessApart) {
  const char* first = R"({"nodes":[{"nodes":[{"id":4,"focused":true,"pid":42,"shell":"xdg_shell"},{"id":9,"pid":42}]}]})";
  const char* second = R"({"nodes":[{"nodes":[{"id":4,"pid":42},{"id":9,"focused":true,"pid":42,"shell":"xdg_shell"}]}]})";
  std::string tree = first;
  CompositorCheckedKeyboard keyboard(std::make_unique<ScriptedKeyboard>(std::nullopt), false,
                                     [&tree] { return focusedWindowInTree(tree); });
  const std::optional<KeyboardFocus> before = keyboard.keyboardFocus();
  tree = second;
  const std::optional<KeyboardFocus> after = keyboard.keyboardFocus();
  ASSERT_TRUE(before && after);
  EXPECT_EQ(before->pid, after->pid);
  EXPECT_EQ(before->window, 4u);
  EXPECT_EQ(after->window, 9u);
}

}  // namespace
}  // namespace selection_helper::keyboard
