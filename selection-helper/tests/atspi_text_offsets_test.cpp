// Offsets between toolkit units and UTF-16, and the toolkit decision behind them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/atspi/text_offsets.h"
#include "platform/atspi/toolkit_traits.h"

namespace selection_helper::atspi {
namespace {

const ToolkitTraits kGtk = traitsForToolkit("gtk");
const ToolkitTraits kQt = traitsForToolkit("Qt");
const ToolkitTraits kGecko = traitsForToolkit("Gecko");

// "a", thumbs up + skin tone (two surrogate pairs), "e" + combining acute, CJK, "!".
const std::u16string kText = u"a\U0001F44D\U0001F3FDe\u0301\u6F22!";

TEST(ToolkitTraits, ToolkitNamesDecideUnits) {
  for (const char* name : {"gtk", "GTK", "", "unknown"}) {
    EXPECT_EQ(traitsForToolkit(name), kGtk) << name;
  }
  ToolkitTraits chromium = kGtk;  // GTK's units, but selection bounds of its own
  chromium.selectionSkipsSupplementaryCharacters = true;
  chromium.waylandKeysCarryOneUtf16Unit = true;
  EXPECT_EQ(traitsForToolkit("Chromium"), chromium);
  EXPECT_EQ(traitsForToolkit("QT"), kQt);
  EXPECT_EQ(kQt.offsets, OffsetUnit::utf16Units);
  EXPECT_EQ(kQt.insertLength, ToolkitTraits::InsertLength::utf16Units);
  EXPECT_EQ(kGtk.offsets, OffsetUnit::codePoints);
  EXPECT_EQ(kGtk.insertLength, ToolkitTraits::InsertLength::utf8Bytes);
  EXPECT_TRUE(traitsForToolkit("gecko").padsSupplementaryCharacters);
  EXPECT_TRUE(traitsForToolkit("gecko").waylandPasteMisplaced);
  EXPECT_FALSE(kGtk.padsSupplementaryCharacters);
}

TEST(TextOffsets, CodePointOffsetsBecomeUtf16Offsets) {
  struct Case {
    std::int64_t toolkit;
    std::int64_t utf16;
  };
  for (const Case& c : {Case{-3, 0}, Case{0, 0}, Case{1, 1}, Case{2, 3}, Case{3, 5}, Case{4, 6},
                        Case{5, 7}, Case{6, 8}, Case{7, 9}, Case{8, 9}, Case{100, 9}}) {
    EXPECT_EQ(utf16OffsetOf(kText, c.toolkit, kGtk), c.utf16) << c.toolkit;
  }
}

TEST(TextOffsets, Utf16OffsetsBecomeCodePointsAndNeverSplitAPair) {
  struct Case {
    std::int64_t utf16;
    std::optional<std::int64_t> gtk;
    std::optional<std::int64_t> qt;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{2, std::nullopt, std::nullopt},
                        Case{3, 2, 3}, Case{4, std::nullopt, std::nullopt}, Case{5, 3, 5},
                        Case{9, 7, 9}, Case{10, std::nullopt, std::nullopt},
                        Case{-1, std::nullopt, std::nullopt}}) {
    EXPECT_EQ(toolkitOffsetOf(kText, c.utf16, kGtk), c.gtk) << c.utf16;
    EXPECT_EQ(toolkitOffsetOf(kText, c.utf16, kQt), c.qt) << c.utf16;
  }
  // Every boundary survives the round trip.
  for (std::int64_t toolkit = 0; toolkit <= 7; ++toolkit) {
    EXPECT_EQ(toolkitOffsetOf(kText, utf16OffsetOf(kText, toolkit, kGtk), kGtk), toolkit);
  }
}

TEST(TextOffsets, QtOffsetsAreAlreadyUtf16) {
  EXPECT_EQ(utf16OffsetOf(kText, 3, kQt), 3);
  EXPECT_EQ(utf16OffsetOf(kText, 40, kQt), 9);
  EXPECT_EQ(utf16OffsetOf(kText, -1, kQt), 0);
}

TEST(TextOffsets, GeckoPaddingIsRemovedAndItsOffsetsCountUtf16) {
  // Gecko sends U+FEFF after each supplementary character; a U+FEFF elsewhere
  // is the document's own and stays.
  const std::u16string text =
      textFromToolkit("\uFEFFa\U0001F600\uFEFFb\U0001F44D\U0001F3FD\uFEFF", kGecko);
  EXPECT_EQ(text, u"\uFEFFa\U0001F600b\U0001F44D\U0001F3FD");
  // Padded code points: FEFF, a, 😀, pad, b -> offset 5 is after "b".
  EXPECT_EQ(utf16OffsetOf(text, 5, kGecko), 5);
  EXPECT_EQ(text.substr(0, 5), u"\uFEFFa\U0001F600b");
  EXPECT_EQ(toolkitOffsetOf(text, 5, kGecko), 5);
  // Other toolkits keep every U+FEFF.
  EXPECT_EQ(textFromToolkit("\U0001F600\uFEFF", kGtk), u"\U0001F600\uFEFF");
}

TEST(TextOffsets, IllFormedBytesBecomeReplacementCharacters) {
  EXPECT_EQ(textFromToolkit("a\xFF" "b", kGtk), u"a\uFFFDb");
}

TEST(TextOffsets, TheCharacterCountDecidesTheOffsetUnit) {
  // kText: 9 UTF-16 units, 7 code points.
  struct Case {
    const char* what;
    std::u16string text;
    std::int64_t count;
    ToolkitTraits toolkit;
    OffsetUnit unit;
  };
  for (const Case& c : {
           Case{"LibreOffice: named gtk, counts UTF-16", kText, 9, kGtk, OffsetUnit::utf16Units},
           Case{"GTK counting code points", kText, 7, kGtk, OffsetUnit::codePoints},
           Case{"named Qt, counts code points", kText, 7, kQt, OffsetUnit::codePoints},
           Case{"Qt counting UTF-16", kText, 9, kQt, OffsetUnit::utf16Units},
           Case{"nothing outside the BMP tells nothing", u"e\u0301t\u00e9", 4, kGtk, OffsetUnit::codePoints},
           Case{"a count that is neither", kText, 8, kGtk, OffsetUnit::codePoints},
       }) {
    const ToolkitTraits measured = measuredTraits(c.text, c.count, c.toolkit);
    EXPECT_EQ(measured.offsets, c.unit) << c.what;
    EXPECT_EQ(measured.insertLength, c.toolkit.insertLength) << c.what;  // InsertText keeps its unit
  }
  // Gecko's count includes its padding: its own rule stays.
  EXPECT_EQ(measuredTraits(kText, 9, kGecko), kGecko);
  // The measured unit converts LibreOffice's selection right: "e" after the emoji.
  const ToolkitTraits libreOffice = measuredTraits(kText, 9, kGtk);
  EXPECT_EQ(utf16OffsetOf(kText, 5, libreOffice), 5);
  EXPECT_EQ(toolkitOffsetOf(kText, 5, libreOffice), 5);
}

TEST(TextOffsets, InsertLengthFollowsTheToolkit) {
  const std::u16string text = u"a\u00E9\u6F22\U0001F600";  // 1 + 2 + 3 + 4 UTF-8 bytes
  EXPECT_EQ(insertLengthOf(text, kGtk), 10);
  EXPECT_EQ(insertLengthOf(text, kQt), 5);
  EXPECT_EQ(insertLengthOf(u"", kGtk), 0);
}

TEST(TextOffsets, RangesSplittingASurrogatePairTakeTheWholeCharacter) {
  const std::u16string text = u"a\U0001F600b\U0001F44D";  // a, 2 units, b, 2 units
  struct Case {
    std::int64_t start, end;
    Utf16Range expected;
  };
  for (const Case& c : {Case{2, 4, {1, 4}},   // starts inside the emoji ("a😀b" selected 2..4)
                        Case{0, 2, {0, 3}},   // ends inside it
                        Case{2, 2, {1, 1}},   // a caret inside it goes before it
                        Case{2, 5, {1, 6}},   // both bounds inside pairs
                        Case{1, 3, {1, 3}},   // whole characters stay
                        Case{0, 6, {0, 6}}}) {
    EXPECT_EQ(wholeCharacterRange(text, c.start, c.end), c.expected) << c.start << ".." << c.end;
  }
}

}  // namespace
}  // namespace selection_helper::atspi
