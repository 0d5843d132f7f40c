// A small desktop for the logic tests: one editor application whose focused input
// holds a value and a selection.
#pragma once

#include <string>

#include "fake_platform.h"

namespace selection_helper::testing {

struct EditorWorld {
  static constexpr std::int32_t kPid = 100;

  explicit EditorWorld(std::u16string value = u"hello world", TextRange selection = {6, 5}) {
    app = platform.addApplication(kPid, u"com.example.editor", u"Editor");
    input = platform.addTextInput(kPid, std::move(value), selection);
    platform.answer(input, "AXRole", u"AXTextArea");
    platform.focus(kPid, input);
    platform.frontmostPid = kPid;
  }

  FakeElement& field() { return platform.element(input); }
  const std::u16string& text() { return *field().text; }

  FakePlatform platform;
  int app = 0;
  int input = 0;
};

}  // namespace selection_helper::testing
