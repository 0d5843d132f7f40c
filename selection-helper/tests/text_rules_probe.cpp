// Prints the text rules' answers for a fixed set of inputs, one per line, so a
// test can run it under different environments and compare what it prints.
#include <cstdio>
#include <string>

#include "text.h"

int main() {
  using selection_helper::canonicallyEqual;
  using selection_helper::onGraphemeBoundaries;
  struct Boundary {
    const char* name;
    std::u16string text;
    int offset;
  };
  const Boundary boundaries[] = {
      {"letters", u"ab", 1},
      {"combining mark", u"e\u0301", 1},
      {"flag pair", u"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 4},
      {"inside flag", u"\U0001F1EB\U0001F1F7", 2},
      {"crlf", u"\r\n", 1},
  };
  for (const Boundary& b : boundaries) {
    std::printf("boundary %s: %d\n", b.name, onGraphemeBoundaries(b.text, b.offset, b.offset));
  }
  struct Pair {
    const char* name;
    std::u16string a;
    std::u16string b;
  };
  const Pair pairs[] = {
      {"precomposed", u"caf\u00E9", u"cafe\u0301"},
      {"compatibility", u"\uFB01", u"fi"},
  };
  for (const Pair& p : pairs) {
    std::printf("equal %s: %d\n", p.name, canonicallyEqual(p.a, p.b));
  }
  return 0;
}
