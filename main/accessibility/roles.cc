#include "main/accessibility/roles.h"

#include <algorithm>
#include <array>

#include "main/unicode.h"

namespace tessavant::computer_use {
namespace {

// One row of the role table: the platform roles it matches, and the subroles (none: any). Unused
// places stay empty.
struct Row {
  std::array<std::string_view, 3> roles;
  std::array<std::string_view, 2> subroles;
  std::string_view short_role;
};

// The first matching row wins, so a row with subroles stands before the row of the same role
// that takes the others.
const Row kRoles[] = {
    {{"AXWindow"}, {"AXDialog", "AXSystemDialog"}, "dialog"},
    {{"AXSheet"}, {}, "dialog"},
    {{"AXCheckBox"}, {"AXSwitch"}, "switch"},
    {{"AXRadioButton"}, {"AXTabButton"}, "tab"},
    {{"AXApplication"}, {}, "application"},
    {{"AXWindow"}, {}, "window"},
    {{"AXMenuBar"}, {}, "menubar"},
    {{"AXMenu"}, {}, "menu"},
    {{"AXMenuItem", "AXMenuBarItem"}, {}, "menuitem"},
    {{"AXToolbar"}, {}, "toolbar"},
    {{"AXButton", "AXMenuButton", "AXDisclosureTriangle"}, {}, "button"},
    {{"AXPopUpButton", "AXComboBox"}, {}, "combobox"},
    {{"AXCheckBox"}, {}, "checkbox"},
    {{"AXRadioButton"}, {}, "radio"},
    {{"AXTextField"}, {}, "textfield"},
    {{"AXTextArea"}, {}, "textarea"},
    {{"AXSlider", "AXIncrementor"}, {}, "slider"},
    {{"AXTabGroup"}, {}, "tablist"},
    {{"AXList"}, {}, "list"},
    {{"AXTable", "AXGrid"}, {}, "table"},
    {{"AXOutline", "AXBrowser"}, {}, "tree"},
    {{"AXRow"}, {"AXOutlineRow"}, "treeitem"},
    {{"AXRow"}, {}, "row"},
    {{"AXCell"}, {}, "cell"},
    {{"AXLink"}, {}, "link"},
    {{"AXImage"}, {}, "image"},
    {{"AXStaticText"}, {}, "text"},
    {{"AXHeading"}, {}, "heading"},
    {{"AXGroup", "AXRadioGroup"}, {}, "group"},
    {{"AXScrollArea"}, {}, "scrollarea"},
    {{"AXWebArea"}, {}, "webarea"},
    {{"AXProgressIndicator", "AXBusyIndicator"}, {}, "progress"},
};

constexpr std::array<std::string_view, 7> kUnnamed = {"row",    "treeitem", "cell", "listitem",
                                                      "button", "menuitem", "tab"};
constexpr std::array<std::string_view, 4> kEditable = {"textfield", "textarea", "combobox",
                                                       "slider"};
constexpr std::array<std::string_view, 10> kOrdinary = {"AXPress",
                                                        "AXPick",
                                                        "AXShowMenu",
                                                        "AXScrollToVisible",
                                                        "AXShowDefaultUI",
                                                        "AXShowAlternateUI",
                                                        "AXScrollLeftByPage",
                                                        "AXScrollRightByPage",
                                                        "AXScrollUpByPage",
                                                        "AXScrollDownByPage"};

template <class List>
bool holds(const List& list, std::string_view item) {
  return !item.empty() && std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::string short_role(std::string_view role, std::string_view subrole) {
  for (const Row& row : kRoles) {
    if (holds(row.roles, role) && (row.subroles[0].empty() || holds(row.subroles, subrole)))
      return std::string(row.short_role);
  }
  if (role.starts_with("AX")) role.remove_prefix(2);
  return lowercase(role);
}

bool is_unnamed(std::string_view short_role) {
  return holds(kUnnamed, short_role);
}
bool is_editable(std::string_view short_role) {
  return holds(kEditable, short_role);
}
bool is_ordinary(std::string_view action) {
  return holds(kOrdinary, action);
}

}  // namespace tessavant::computer_use
