#include "main/accessibility/roles.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tessavant::computer_use {
namespace {
namespace roles_test_local {

TEST(Roles, EveryRowOfTheTable) {
  struct Case {
    std::string_view role;
    std::string_view subrole;
    std::string_view short_role;
  };
  const Case cases[] = {
      {"AXWindow", "AXDialog", "dialog"},
      {"AXWindow", "AXSystemDialog", "dialog"},
      {"AXSheet", "", "dialog"},
      {"AXSheet", "AXDialog", "dialog"},
      {"AXCheckBox", "AXSwitch", "switch"},
      {"AXRadioButton", "AXTabButton", "tab"},
      {"AXApplication", "", "application"},
      {"AXWindow", "", "window"},
      {"AXWindow", "AXStandardWindow", "window"},
      {"AXMenuBar", "", "menubar"},
      {"AXMenu", "", "menu"},
      {"AXMenuItem", "", "menuitem"},
      {"AXMenuBarItem", "", "menuitem"},
      {"AXToolbar", "", "toolbar"},
      {"AXButton", "", "button"},
      {"AXButton", "AXCloseButton", "button"},
      {"AXMenuButton", "", "button"},
      {"AXDisclosureTriangle", "", "button"},
      {"AXPopUpButton", "", "combobox"},
      {"AXComboBox", "", "combobox"},
      {"AXCheckBox", "", "checkbox"},
      {"AXCheckBox", "AXToggle", "checkbox"},
      {"AXRadioButton", "", "radio"},
      {"AXTextField", "", "textfield"},
      {"AXTextField", "AXSecureTextField", "textfield"},
      {"AXTextArea", "", "textarea"},
      {"AXSlider", "", "slider"},
      {"AXIncrementor", "", "slider"},
      {"AXTabGroup", "", "tablist"},
      {"AXList", "", "list"},
      {"AXTable", "", "table"},
      {"AXGrid", "", "table"},
      {"AXOutline", "", "tree"},
      {"AXBrowser", "", "tree"},
      {"AXRow", "AXOutlineRow", "treeitem"},
      {"AXRow", "", "row"},
      {"AXRow", "AXTableRow", "row"},
      {"AXCell", "", "cell"},
      {"AXLink", "", "link"},
      {"AXImage", "", "image"},
      {"AXStaticText", "", "text"},
      {"AXHeading", "", "heading"},
      {"AXGroup", "", "group"},
      {"AXRadioGroup", "", "group"},
      {"AXScrollArea", "", "scrollarea"},
      {"AXWebArea", "", "webarea"},
      {"AXProgressIndicator", "", "progress"},
      {"AXBusyIndicator", "", "progress"},
      // Anything else: without "AX", in lower case.
      {"AXUnknown", "", "unknown"},
      {"AXFooBar", "", "foobar"},
      {"AXFooBar", "AXDialog", "foobar"},
      {"Custom", "", "custom"},
      {"AX", "", ""},
      {"ÄXÉtage", "", "äxétage"},
      // A subrole of one row does not carry over to a role of another.
      {"AXSheet", "AXSwitch", "dialog"},
      {"AXGroup", "AXTabButton", "group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.role) + " " + std::string(c.subrole));
    EXPECT_EQ(short_role(c.role, c.subrole), c.short_role);
  }
}

}  // namespace roles_test_local
}  // namespace
}  // namespace tessavant::computer_use
