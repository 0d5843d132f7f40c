// The selected-text write against a scripted input: whatever edit fails, the
// user's text is never lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/atspi/call_failure.h"
#include "platform/atspi/selected_text_write.h"

namespace selection_helper::atspi {
namespace {

// An input holding a text and a selection. Each edit answers with the next scripted
// code; `applied` says whether it takes effect all the same (a late reply).
class ScriptedInput final : public SelectionEditor {
 public:
  struct Answer {
    AXCode code = kAXSuccess;
    bool applied = true;
  };
  explicit ScriptedInput(TextState state) : state_(std::move(state)) {}

  std::vector<Answer> answers;  // for deletes and inserts, in order; then success
  bool unreadable = false;
  std::u16string otherEdit;  // put in front of the text at the first failure
  std::vector<std::string> calls;

  AXCode deleteText(std::int64_t start, std::int64_t end) override {
    calls.push_back("delete");
    const Answer answer = next();
    if (answer.applied) {
      state_.text.erase(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
      state_.start = state_.end = start;
    }
    return answer.code;
  }
  AXCode insertText(std::int64_t at, const std::u16string& text) override {
    calls.push_back("insert");
    const Answer answer = next();
    if (answer.applied) state_.text.insert(static_cast<std::size_t>(at), text);
    return answer.code;
  }
  std::optional<TextState> read() override {
    calls.push_back("read");
    if (unreadable) return std::nullopt;
    return state_;
  }
  void select(std::int64_t start, std::int64_t end) override {
    calls.push_back("select");
    state_.start = start;
    state_.end = end;
  }
  const TextState& state() const { return state_; }

 private:
  Answer next() {
    if (answers.empty()) return {};
    const Answer answer = answers.front();
    answers.erase(answers.begin());
    if (answer.code != kAXSuccess && !otherEdit.empty()) {
      state_.text.insert(0, otherEdit);
      otherEdit.clear();
    }
    return answer;
  }
  TextState state_;
};

// "a👍🏽 " then the selection "teh" (UTF-16 5..8), then " typo".
const TextState kBefore{u"a\U0001F44D\U0001F3FD teh typo", 6, 9};

TEST(SelectedTextWrite, ReplacesTheSelection) {
  for (const std::u16string& replacement : {std::u16string(u"the \U0001F600"), std::u16string()}) {
    ScriptedInput input(kBefore);
    EXPECT_EQ(replaceSelectionKeepingText(input, kBefore, replacement), kAXSuccess);
    EXPECT_EQ(input.state().text, u"a\U0001F44D\U0001F3FD " + replacement + u" typo");
    // Nothing to insert for an empty replacement, and no read when all went well.
    const std::vector<std::string> calls =
        replacement.empty() ? std::vector<std::string>{"delete"} : std::vector<std::string>{"delete", "insert"};
    EXPECT_EQ(input.calls, calls);
  }
}

TEST(SelectedTextWrite, FailuresNeverLoseTheText) {
  using Answer = ScriptedInput::Answer;
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    bool unreadable = false;
    std::u16string otherEdit;
    AXCode code;
    std::u16string text;
    TextState selectionAfter;
    std::vector<std::string> calls;
  };
  const std::u16string original = kBefore.text;
  const std::u16string deleted = u"a\U0001F44D\U0001F3FD  typo";
  const Case cases[] = {
      {"insert refused: the text is put back and selected",
       {{}, {kFailure, false}}, false, u"", kFailure, original, kBefore,
       {"delete", "insert", "read", "insert", "read", "select"}},
      {"insert timed out and never happened",
       {{}, {kCannotComplete, false}}, false, u"", kCannotComplete, original, kBefore,
       {"delete", "insert", "read", "insert", "read", "select"}},
      {"insert answered late but happened: a success",
       {{}, {kCannotComplete, true}}, false, u"", kAXSuccess, u"a\U0001F44D\U0001F3FD the typo",
       {u"", 6, 6}, {"delete", "insert", "read"}},
      {"delete refused: nothing to put back",
       {{kFailure, false}}, false, u"", kFailure, original, kBefore, {"delete", "read"}},
      {"delete timed out but happened: the text is put back",
       {{kCannotComplete, true}}, false, u"", kCannotComplete, original, kBefore,
       {"delete", "read", "insert", "read", "select"}},
      {"the restore is refused too: the failure is answered",
       {{}, {kFailure, false}, {kFailure, false}}, false, u"", kFailure, deleted, {u"", 6, 6},
       {"delete", "insert", "read", "insert", "read"}},
      {"the text cannot be read: nothing more is written",
       {{}, {kFailure, false}}, true, u"", kFailure, deleted, {u"", 6, 6},
       {"delete", "insert", "read"}},
      {"someone else edited meanwhile: the text is left alone",
       {{}, {kFailure, false}}, false, u"X", kFailure, u"X" + deleted, {u"", 6, 6},
       {"delete", "insert", "read"}},
  };
  for (const Case& c : cases) {
    ScriptedInput input(kBefore);
    input.answers = c.answers;
    input.unreadable = c.unreadable;
    input.otherEdit = c.otherEdit;
    EXPECT_EQ(replaceSelectionKeepingText(input, kBefore, u"the"), c.code) << c.name;
    EXPECT_EQ(input.state().text, c.text) << c.name;
    EXPECT_EQ(input.state().start, c.selectionAfter.start) << c.name;
    EXPECT_EQ(input.state().end, c.selectionAfter.end) << c.name;
    EXPECT_EQ(input.calls, c.calls) << c.name;
  }
}

}  // namespace
}  // namespace selection_helper::atspi
