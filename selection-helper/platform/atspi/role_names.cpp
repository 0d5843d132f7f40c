#include "platform/atspi/role_names.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace selection_helper::atspi {
namespace {

// Indexed by role number (AtspiRole).
constexpr std::array<std::string_view, 130> kRoleNames{
    "invalid", "accelerator label", "alert", "animation", "arrow", "calendar", "canvas",
    "check box", "check menu item", "color chooser", "column header", "combo box", "date editor",
    "desktop icon", "desktop frame", "dial", "dialog", "directory pane", "drawing area",
    "file chooser", "filler", "focus traversable", "font chooser", "frame", "glass pane",
    "html container", "icon", "image", "internal frame", "label", "layered pane", "list",
    "list item", "menu", "menu bar", "menu item", "option pane", "page tab", "page tab list",
    "panel", "password text", "popup menu", "progress bar", "push button", "radio button",
    "radio menu item", "root pane", "row header", "scroll bar", "scroll pane", "separator",
    "slider", "spin button", "split pane", "status bar", "table", "table cell",
    "table column header", "table row header", "tearoff menu item", "terminal", "text",
    "toggle button", "tool bar", "tool tip", "tree", "tree table", "unknown", "viewport", "window",
    "extended", "header", "footer", "paragraph", "ruler", "application", "autocomplete", "editbar",
    "embedded", "entry", "chart", "caption", "document frame", "heading", "page", "section",
    "redundant object", "form", "link", "input method window", "table row", "tree item",
    "document spreadsheet", "document presentation", "document text", "document web",
    "document email", "comment", "list box", "grouping", "image map", "notification", "info bar",
    "level bar", "title bar", "block quote", "audio", "video", "definition", "article", "landmark",
    "log", "marquee", "math", "rating", "timer", "static", "math fraction", "math root",
    "subscript", "superscript", "description list", "description term", "description value",
    "footnote", "content deletion", "content insertion", "mark", "suggestion", "push button menu",
};
constexpr std::uint32_t kExtended = 70;

}  // namespace

std::optional<std::string_view> roleName(std::uint32_t number) {
  if (number >= kRoleNames.size() || number == kExtended) return std::nullopt;
  return kRoleNames[number];
}

bool isSecretRole(std::optional<std::uint32_t> number) {
  return number && roleName(*number) == std::optional<std::string_view>("password text");
}

bool isTypableRole(std::uint32_t number) {
  static constexpr std::string_view kTypable[] = {"entry",         "text",         "paragraph", "section",
                                                  "document text", "document web", "editbar"};
  const std::optional<std::string_view> name = roleName(number);
  return name && std::find(std::begin(kTypable), std::end(kTypable), *name) != std::end(kTypable);
}

}  // namespace selection_helper::atspi
