/*
 * Tests the text rules: trimming at both ends, canonical equality of UTF-16 texts,
 * grapheme-cluster boundary checks, replacing a code-unit range in a value, and strict
 * UTF-8/UTF-16 conversion. Canonical equality is checked against fixed cases and against ICU's
 * full NFD normalization on randomly built pairs, and NFD defines the expected answer. Boundary
 * and replacement offsets are counted in UTF-16 code units. Surrogate pairs, combining marks, CR
 * LF, flags, joiner sequences and skin-tone modifiers each give offsets inside a cluster that must
 * be refused.
 */
#include "text.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <random>

#include "range_replacement.h"

namespace selection_helper {
namespace {

// Trimming removes Zs, Zl and Zp separators, the controls tab through carriage return, and U+0085,
// and only at the ends. U+200B, U+FEFF, other C0 controls and blanks between words all stay.
TEST(Trimming, RemovesExactlySeparatorsControlsAndNextLine) {
  struct Case {
    std::u16string input;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"  word", u"word"},
      {u"\t\n\v\f\r word \u0085", u"word"},
      {u"\u00A0\u2028\u2029\u3000word\u1680\u202F", u"word"},  // Zs, Zl, Zp
      {u" two  words ", u"two  words"},                        // inner blanks stay
      {u"\u200Bword\uFEFF", u"\u200Bword\uFEFF"},              // format characters stay
      {u"\u0008word\u001F", u"\u0008word\u001F"},              // other controls stay
      {u" \n ", u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimWhitespaceAndNewlines(c.input), c.expected);
  }
}

TEST(CanonicalEquality, ComparesCanonicalDecompositions) {
  struct Case {
    std::u16string a;
    std::u16string b;
    bool equal;
  };
  // 5000 shared units before and after the differing spot check that equivalence, or a missing
  // mark, is still found far from the start.
  const std::u16string longPrefix(5000, u'x');
  // Lone surrogates compare equal only to the same unit, and the empty text differs from a lone
  // combining mark.
  const Case cases[] = {
      {u"caf\u00E9", u"cafe\u0301", true},
      {u"e\u0301\u0323", u"e\u0323\u0301", true},  // combining marks reorder
      {u"\u1E0D\u0307", u"d\u0323\u0307", true},   // shared trailing mark
      {u"a\u0323\u0301z", u"a\u0301\u0323z", true},
      {u"\u212B", u"\u00C5", true},        // singleton decomposition
      {u"\uAC00", u"\u1100\u1161", true},  // Hangul syllable
      {longPrefix + u"\u00E9" + longPrefix, longPrefix + u"e\u0301" + longPrefix, true},
      {longPrefix + u"e", longPrefix + u"e\u0301", false},
      {u"cafe", u"caf\u00E9", false},
      {u"a", u"A", false},
      {u"md.obsidian", u"md.Obsidian", false},
      {u"\xD800", u"\xD800", true},
      {u"\xD800", u"\xD801", false},
      {u"", u"", true},
      {u"", u"\u0301", false},
  };
  // Each pair is checked in both orders because equality must be symmetric. The case index comes
  // from the element's address in the array.
  for (const Case& c : cases) {
    EXPECT_EQ(canonicallyEqual(c.a, c.b), c.equal) << "case " << &c - cases;
    EXPECT_EQ(canonicallyEqual(c.b, c.a), c.equal) << "case " << &c - cases;
  }
}

// Normalizes both texts in full: the plain definition the fast comparison must match.
bool fullyNormalizedEqual(const std::u16string& a, const std::u16string& b) {
  UErrorCode status = U_ZERO_ERROR;
  // Both texts go through ICU's NFD normalizer, and the two results are compared unit by unit.
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  return nfd->normalize(icu::UnicodeString(a.data(), static_cast<int32_t>(a.size())), status) ==
         nfd->normalize(icu::UnicodeString(b.data(), static_cast<int32_t>(b.size())), status);
}

TEST(CanonicalEquality, AgreesWithFullNormalizationOnNearlyEqualTexts) {
  // Pieces that interact across a split, each with an equivalent spelling: marks of
  // different combining classes, precomposed forms, Hangul, surrogate pairs, and
  // lone surrogates.
  const std::pair<std::u16string, std::u16string> pieces[] = {
      {u"a", u"a"},
      {u"e", u"e"},
      {u"\u00E9", u"e\u0301"},
      {u"\u0301", u"\u0301"},
      {u"\u0323\u0301", u"\u0301\u0323"},
      {u"\u1E0D", u"d\u0323"},
      {u"\u0307", u"\u0307"},
      {u"\uAC00", u"\u1100\u1161"},
      {u"\u11A8", u"\u11A8"},
      {u"\U0001D15E", u"\U0001D157\U0001D165"},
      {u"\u212B", u"A\u030A"},
      {u"\xD800", u"\xD800"},
      {u"\xDC00", u"\xDC00"},
      {u" ", u" "},
  };
  // The fixed seed makes every run produce the same 20000 rounds, so a reported round number can
  // be reproduced.
  std::mt19937 random(20261216);
  auto pick = [&] { return pieces[random() % std::size(pieces)]; };
  int distinctEqualPairs = 0;
  for (int round = 0; round < 20000; ++round) {
    std::u16string a, b;
    // Each text gets 1 to 12 pieces.
    const int count = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
      const auto& [first, second] = pick();
      a += first;
      // a always takes a piece's first spelling while b picks either spelling at random, so before
      // any edit the two texts are canonically equivalent.
      b += random() % 2 ? second : first;
    }
    if (random() % 2) {  // and sometimes a small edit, so the texts really differ
      // at can equal b.size(), so an insert may land at the very end. Erase and replace take one
      // or two units and are clamped at the end, so they may split a surrogate pair or a mark
      // sequence.
      const std::size_t at = random() % (b.size() + 1);
      const std::u16string inserted = pick().first;
      switch (random() % 3) {
        case 0:
          b.insert(at, inserted);
          break;
        case 1:
          b.erase(at, 1 + random() % 2);
          break;
        default:
          b.replace(at, 1 + random() % 2, inserted);
          break;
      }
    }
    const bool expected = fullyNormalizedEqual(a, b);
    // Only equivalent pairs that differ as strings are counted. The final check needs more than
    // 1000 of them, so the comparison is really exercised on differing spellings.
    distinctEqualPairs += expected && a != b;
    // ASSERT ends the test at the first mismatch instead of reporting thousands of rounds.
    ASSERT_EQ(canonicallyEqual(a, b), expected) << "round " << round;
    ASSERT_EQ(canonicallyEqual(b, a), expected) << "round " << round;
  }
  EXPECT_GT(distinctEqualPairs, 1000);  // the generator does produce equivalent spellings
}

TEST(GraphemeBoundaries, RejectOffsetsInsideClusters) {
  struct Case {
    std::u16string text;
    std::int64_t offset;
    bool boundary;
  };
  // Man, woman and girl joined by zero-width joiners take 8 code units and form one cluster, so
  // offsets 2 and 3 fall inside it.
  const std::u16string family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const Case cases[] = {
      {u"a\U0001F600b", 1, true},
      {u"a\U0001F600b", 2, false},  // between the halves of a surrogate pair
      {u"a\U0001F600b", 3, true},
      {u"e\u0301x", 1, false},  // letter and its combining mark
      {u"e\u0301x", 2, true},
      {u"a\r\nb", 2, false},  // CR LF
      {u"a\r\nb", 1, true},
      {family + u"!", 2, false},
      {family + u"!", 3, false},
      {family + u"!", static_cast<std::int64_t>(family.size()), true},
      {u"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 2, false},  // inside a flag
      {u"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 4, true},
      {u"\U0001F44D\U0001F3FD", 2, false},  // emoji and skin-tone modifier
      {u"abc", 0, true},
      {u"abc", 3, true},
      {u"abc", 4, false},
      {u"abc", -1, false},
      {u"", 0, true},
  };
  // The same offset is passed for both ends, so each case checks a single offset. Offsets below 0
  // or past the length are not boundaries, while offset 0 of the empty text is.
  for (const Case& c : cases) {
    EXPECT_EQ(onGraphemeBoundaries(c.text, c.offset, c.offset), c.boundary)
        << "case " << &c - cases;
  }
}

TEST(RangeReplacement, MapsCodeUnitRangesOntoClusterBoundaries) {
  struct Case {
    std::u16string value;
    std::int64_t location;
    std::int64_t length;
    std::u16string replacement;
    std::optional<std::u16string> updated;
  };
  // With kMax, location plus length overflows int64, and the range must be refused rather than
  // wrap around.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {u"hello world", 6, 5, u"there", u"hello there"},
      {u"hello world", 0, 0, u">", u">hello world"},   // insert at the start
      {u"hello world", 11, 0, u"!", u"hello world!"},  // insert at the end
      {u"abcdef", 1, 3, u"", u"aef"},                  // delete three units
      {u"abc", 1, 3, u"x", std::nullopt},              // ends one past the end
      {u"abc", 4, 0, u"x", std::nullopt},
      {u"abc", -1, 1, u"x", std::nullopt},
      {u"abc", 1, -1, u"x", std::nullopt},
      {u"abc", 1, kMax, u"x", std::nullopt},  // end overflows
      {u"abc", kMax, kMax, u"x", std::nullopt},
      {u"a\U0001F600b", 2, 2, u"x", std::nullopt},  // starts inside a surrogate pair
      {u"a\U0001F600b", 1, 1, u"x", std::nullopt},  // ends inside it
      {u"a\U0001F600b", 1, 2, u"\U0001F642", u"a\U0001F642b"},
      {u"cafe\u0301!", 3, 1, u"x", std::nullopt},  // splits a letter from its mark
      {u"cafe\u0301!", 3, 2, u"\u00E9", u"caf\u00E9!"},
      {u"a\r\nb", 1, 1, u"", std::nullopt},  // splits CR LF
      {u"a\r\nb", 1, 2, u" ", u"a b"},
  };
  // The result is nullopt when the range leaves the value or either end splits a cluster. For
  // example, in "a\U0001F600b", location 1 with length 2 covers both surrogate halves, so the
  // emoji is replaced whole.
  for (const Case& c : cases) {
    EXPECT_EQ(replaceRangeInValue(c.value, c.location, c.length, c.replacement), c.updated)
        << "case " << &c - cases;
  }
}

TEST(Utf, ConversionsAreStrict) {
  EXPECT_EQ(utf8ToUtf16("caf\xC3\xA9 \xF0\x9F\x98\x80"), u"caf\u00E9 \U0001F600");
  // The embedded NUL is kept: the three-byte input becomes three UTF-16 units.
  EXPECT_EQ(utf8ToUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
  EXPECT_FALSE(utf8ToUtf16("\xFF"));
  // Overlong forms and encoded surrogates are refused, even though a lenient decoder could map
  // them to code points.
  EXPECT_FALSE(utf8ToUtf16("\xC0\xAF"));      // overlong "/"
  EXPECT_FALSE(utf8ToUtf16("\xED\xA0\x80"));  // encoded surrogate
  // The literal is split so that "b" is not read as part of the \xFF hex escape. The lossy form
  // turns the bad byte into one U+FFFD.
  EXPECT_EQ(utf8ToUtf16Lossy("a\xFF"
                             "b"),
            u"a\uFFFDb");
  EXPECT_EQ(utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // A lone low surrogate has no UTF-8 form, so the strict conversion fails.
  EXPECT_FALSE(utf16ToUtf8(u"a\xDC00"));
}

}  // namespace
}  // namespace selection_helper
