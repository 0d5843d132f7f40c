// How an application's toolkit counts text offsets and lengths on the
// accessibility bus. Toolkits disagree, and the bus carries no unit of its own.
#pragma once

#include <string_view>

namespace selection_helper::atspi {

enum class OffsetUnit { codePoints, utf16Units };

struct ToolkitTraits {
  // Unit of every offset and count of the Text and EditableText interfaces.
  OffsetUnit offsets = OffsetUnit::codePoints;
  // Unit of the length argument of EditableText.InsertText.
  enum class InsertLength { utf8Bytes, utf16Units } insertLength = InsertLength::utf8Bytes;
  // Gecko pads every character outside the Basic Multilingual Plane with a
  // U+FEFF, so its code-point offsets match UTF-16 offsets of the real text.
  bool padsSupplementaryCharacters = false;
  // Chromium counts characters outside that plane as nothing in selection bounds
  // (only there): see chromium_selection.h.
  bool selectionSkipsSupplementaryCharacters = false;
  // Chromium on Wayland keeps a key's character in one UTF-16 unit: a character
  // outside that plane typed with one key arrives as another character.
  bool waylandKeysCarryOneUtf16Unit = false;
  // Firefox on Wayland (under mutter) deletes the selection at Ctrl+V and puts the
  // clipboard at the start of the text: nothing is pasted into it there.
  bool waylandPasteMisplaced = false;

  friend bool operator==(const ToolkitTraits&, const ToolkitTraits&) = default;
};

// Decided by the name the application reports (atspi_accessible_get_toolkit_name),
// compared without regard to letter case; unknown toolkits are treated as GTK,
// whose counting follows ATK's.
ToolkitTraits traitsForToolkit(std::string_view toolkitName);

}  // namespace selection_helper::atspi
