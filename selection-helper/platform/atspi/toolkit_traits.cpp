#include "platform/atspi/toolkit_traits.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace selection_helper::atspi {

ToolkitTraits traitsForToolkit(std::string_view toolkitName) {
  std::string name(toolkitName);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  ToolkitTraits traits;
  if (name == "qt") {
    traits.offsets = OffsetUnit::utf16Units;
    traits.insertLength = ToolkitTraits::InsertLength::utf16Units;
  } else if (name == "gecko") {
    traits.offsets = OffsetUnit::codePoints;
    traits.insertLength = ToolkitTraits::InsertLength::utf16Units;
    traits.padsSupplementaryCharacters = true;
    traits.waylandPasteMisplaced = true;
  } else if (name == "chromium") {
    traits.selectionSkipsSupplementaryCharacters = true;
    traits.waylandKeysCarryOneUtf16Unit = true;
  }
  return traits;
}

}  // namespace selection_helper::atspi
