// Typing or pasting a replacement, and the paste against a scripted clipboard: the
// clipboard is given back after every step that can fail, and a clipboard that
// cannot be copied means no paste at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard/clipboard_content.h"
#include "platform/keyboard/clipboard_give_back.h"
#include "platform/keyboard/paste_delivery.h"

namespace selection_helper::keyboard {
namespace {

using Calls = std::vector<std::string>;

// A Clipboard whose save and offer answer as scripted, logging every call by name into a log it
// shares with the keyboard, so the order across both can be checked; offer also keeps the text it
// was handed.
class ScriptedClipboard final : public Clipboard {
 public:
  ScriptedClipboard(Calls& calls, bool saves, bool offers) : calls_(calls), saves_(saves), offers_(offers) {}
  bool save() override { return record("save", saves_); }
  bool offer(std::string_view utf8) override {
    offered = std::string(utf8);
    return record("offer", offers_);
  }
  bool serve(double) override { return record("serve", true); }
  void restore() override { record("restore", true); }
  std::string offered;

 private:
  bool record(const char* call, bool answer) {
    calls_.push_back(call);
    return answer;
  }
  Calls& calls_;
  bool saves_, offers_;
};

// A Keyboard that logs type and the Ctrl+V press into the same log; canPaste and pressPaste answer
// as scripted, and prepare reports nothing ready.
class ScriptedKeyboard final : public Keyboard {
 public:
  ScriptedKeyboard(Calls& calls, bool canPaste, bool pastes)
      : calls_(calls), canPaste_(canPaste), pastes_(pastes) {}
  std::optional<std::int32_t> focusedProcess() override { return 1; }
  bool modifiersHeld() override { return false; }
  std::size_t prepare(const std::vector<char32_t>&, std::size_t) override { return 0; }
  bool type(const std::vector<char32_t>&, std::size_t, std::size_t) override {
    calls_.push_back("type");
    return true;
  }
  bool eraseSelection() override { return true; }
  bool canPaste() override { return canPaste_; }
  bool pressPaste() override {
    calls_.push_back("ctrl+v");
    return pastes_;
  }
  void restore() override {}

 private:
  Calls& calls_;
  bool canPaste_, pastes_;
};

// kPasteAbove characters are typed and one more are pasted. Text with a character outside the BMP
// becomes pasteOnly only when keys drop such characters, while é and U+FFFD are still typed.
// Missing keys turn typing into paste, and a long all-BMP text stays paste, not pasteOnly.
TEST(PasteDecision, LongTextsAndKeysAToolkitDropsArePasted) {
  const std::vector<char32_t> shortText(kPasteAbove, U'a');
  const std::vector<char32_t> longText(kPasteAbove + 1, U'a');
  const std::vector<char32_t> emoji{U'a', U'\U0001F44D'};
  const std::vector<char32_t> bmpOnly{U'\u00e9', U'\uFFFD'};
  const struct {
    const std::vector<char32_t>& text;
    bool keysDropOutsideBmp;
    bool keysMissing;
    Delivery expected;
  } cases[] = {
      {shortText, false, false, Delivery::typing}, {longText, false, false, Delivery::paste},
      {emoji, false, false, Delivery::typing},     {emoji, true, false, Delivery::pasteOnly},
      {bmpOnly, true, false, Delivery::typing},    {longText, true, false, Delivery::paste},
      // Off the keyboard's layout: pasted, else typed, which refuses before any key.
      {bmpOnly, false, true, Delivery::paste},     {emoji, true, true, Delivery::pasteOnly},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseDelivery(c.text, c.keysDropOutsideBmp, c.keysMissing), c.expected)
        << c.text.size() << " characters, drops=" << c.keysDropOutsideBmp << ", missing=" << c.keysMissing;
  }
}

// Each row makes one step fail and expects a result, with nullopt meaning fall back to typing,
// plus the exact call log. Whenever offer ran, restore ends the log; a failed save leaves the
// clipboard untouched, and no paste ability means no call at all.
TEST(PasteReplacement, GivesTheClipboardBackWhateverStepFails) {
  // A non-zero focus code comes back as the result with no Ctrl+V, a refused Ctrl+V gives
  // kFailure, and the shown check's code comes back after serving.
  constexpr AXCode kNoValue = -25212, kCannotComplete = -25204, kFailure = -25200;
  const struct {
    const char* what;
    bool canPaste, saves, offers;
    AXCode focus;
    bool pastes;
    AXCode shown;
    std::optional<AXCode> expected;
    Calls calls;
  } cases[] = {
      {"pasted", true, true, true, 0, true, 0, 0, {"save", "offer", "ctrl+v", "serve", "restore"}},
      {"keys without a paste (Wayland): type instead", false, true, true, 0, true, 0, std::nullopt, {}},
      {"cannot be copied: type instead, nothing touched", true, false, true, 0, true, 0, std::nullopt, {"save"}},
      {"cannot be taken: type instead", true, true, false, 0, true, 0, std::nullopt, {"save", "offer", "restore"}},
      {"focus elsewhere: no Ctrl+V", true, true, true, kNoValue, true, 0, kNoValue, {"save", "offer", "restore"}},
      {"Ctrl+V not sent", true, true, true, 0, false, 0, kFailure, {"save", "offer", "ctrl+v", "restore"}},
      {"never shown", true, true, true, 0, true, kCannotComplete, kCannotComplete,
       {"save", "offer", "ctrl+v", "serve", "restore"}},
  };
  for (const auto& c : cases) {
    Calls calls;
    ScriptedClipboard clipboard(calls, c.saves, c.offers);
    ScriptedKeyboard keyboard(calls, c.canPaste, c.pastes);
    bool shownAsked = false, servedBetweenReads = false;
    const PasteChecks checks{[&] { return c.focus; },
                             [&](const std::function<void(double)>& pause) {
                               shownAsked = true;
                               // The pause must serve the clipboard, so serve has to be the last
                               // call logged after it; popping it leaves only the calls
                               // pasteReplacement makes outside the pause.
                               pause(0.003);
                               servedBetweenReads = calls.back() == "serve";
                               calls.pop_back();
                               return c.shown;
                             }};
    // The text ends in a four-byte UTF-8 sequence that must reach the clipboard unchanged.
    EXPECT_EQ(pasteReplacement(clipboard, keyboard, "text \xF0\x9F\x91\x8D", checks), c.expected) << c.what;
    EXPECT_EQ(calls, c.calls) << c.what;
    if (c.canPaste && c.offers && c.saves) {
      EXPECT_EQ(clipboard.offered, "text \xF0\x9F\x91\x8D") << c.what;
    }
    // Wherever the shown check ran, its pause served; rows that stop earlier never ask it.
    EXPECT_EQ(servedBetweenReads, shownAsked) << c.what;
  }
}

// handOver runs only when the clipboard still holds the replacement and a copy was served.
// endServer follows whenever a copy was served. release runs when the replacement is still held
// and either there was no copy or the hand-over failed.
TEST(ClipboardGiveBack, TheReplacementNeverStaysInTheClipboard) {
  const struct {
    const char* what;
    bool holdsReplacement, copyServed, takesOver;
    Calls calls;
  } cases[] = {
      {"the copy goes back", true, true, true, {"hand over", "end server"}},
      {"the hand-over fails: emptied rather than left holding the replacement", true, true, false,
       {"hand over", "end server", "release"}},
      {"the user copied something meanwhile: theirs stays", false, true, true, {"end server"}},
      {"it was empty before: empty again", true, false, true, {"release"}},
      {"it was empty and someone copied meanwhile: nothing to do", false, false, true, {}},
  };
  for (const auto& c : cases) {
    Calls calls;
    giveClipboardBack({.holdsReplacement = c.holdsReplacement,
                       .copyServed = c.copyServed,
                       .handOver = [&] {
                         calls.push_back("hand over");
                         return c.takesOver;
                       },
                       .endServer = [&] { calls.push_back("end server"); },
                       .release = [&] { calls.push_back("release"); }});
    EXPECT_EQ(calls, c.calls) << c.what;
  }
}

// Items with an embedded NUL and 0xff, sizes 8, 16 and 32, and an empty item must decode back
// equal, with the header's length matching the body exactly.
TEST(ClipboardHandOver, RoundTripsEveryFormatByteForByte) {
  const ClipboardHandOver handOver{
      ":81", 0x400001,
      {{1, 2, 8, std::string("bin\0ary\xff", 8)}, {3, 4, 16, "abcd"}, {5, 6, 32, std::string(8, '\0')},
       {7, 8, 8, ""}}};
  const std::string wire = encodeHandOver(handOver);
  const std::optional<std::size_t> length = handOverBodyLength(std::string_view(wire).substr(0, kHandOverHeader));
  ASSERT_TRUE(length);
  EXPECT_EQ(*length, wire.size() - kHandOverHeader);
  EXPECT_EQ(decodeHandOver(std::string_view(wire).substr(kHandOverHeader)), handOver);
}

TEST(ClipboardHandOver, RefusesMalformedInput) {
  const std::string wire = encodeHandOver({":81", 1, {{1, 2, 32, "abcd"}}});
  const std::string body = wire.substr(kHandOverHeader);
  EXPECT_FALSE(handOverBodyLength("XXXX" + wire.substr(4, 8)));
  std::string huge = wire.substr(0, kHandOverHeader);
  huge[11] = '\x7f';  // a length of petabytes
  EXPECT_FALSE(handOverBodyLength(huge));
  // Every strict prefix of the body, including the empty one, is refused, as is one extra trailing
  // byte.
  for (std::size_t cut = 0; cut < body.size(); ++cut) {
    EXPECT_FALSE(decodeHandOver(body.substr(0, cut))) << "cut at " << cut;
  }
  EXPECT_FALSE(decodeHandOver(body + "x"));
  std::string oddFormat = body;
  // 24 is refused as an item size, unlike the 8, 16 and 32 that round-trip.
  oddFormat[body.size() - 4 - 8 - 1] = 24;  // item size byte
  EXPECT_FALSE(decodeHandOver(oddFormat));
  // Three bytes under item size 32 are refused, where four bytes encode one whole item.
  const std::string ragged = encodeHandOver({":81", 1, {{1, 2, 32, "abc"}}}).substr(kHandOverHeader);
  EXPECT_FALSE(decodeHandOver(ragged));
}

}  // namespace
}  // namespace selection_helper::keyboard
