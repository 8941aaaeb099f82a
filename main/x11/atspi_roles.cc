#include "main/x11/atspi_roles.h"

#include <array>
#include <string_view>

namespace tessavant::computer_use {
namespace {

// The bus's role names by number.
constexpr std::array<std::string_view, 130> kNames = {
    "invalid",
    "accelerator label",
    "alert",
    "animation",
    "arrow",
    "calendar",
    "canvas",
    "check box",
    "check menu item",
    "color chooser",
    "column header",
    "combo box",
    "date editor",
    "desktop icon",
    "desktop frame",
    "dial",
    "dialog",
    "directory pane",
    "drawing area",
    "file chooser",
    "filler",
    "focus traversable",
    "font chooser",
    "frame",
    "glass pane",
    "html container",
    "icon",
    "image",
    "internal frame",
    "label",
    "layered pane",
    "list",
    "list item",
    "menu",
    "menu bar",
    "menu item",
    "option pane",
    "page tab",
    "page tab list",
    "panel",
    "password text",
    "popup menu",
    "progress bar",
    "push button",
    "radio button",
    "radio menu item",
    "root pane",
    "row header",
    "scroll bar",
    "scroll pane",
    "separator",
    "slider",
    "spin button",
    "split pane",
    "status bar",
    "table",
    "table cell",
    "table column header",
    "table row header",
    "tearoff menu item",
    "terminal",
    "text",
    "toggle button",
    "tool bar",
    "tool tip",
    "tree",
    "tree table",
    "unknown",
    "viewport",
    "window",
    "extended",
    "header",
    "footer",
    "paragraph",
    "ruler",
    "application",
    "autocomplete",
    "editbar",
    "embedded",
    "entry",
    "chart",
    "caption",
    "document frame",
    "heading",
    "page",
    "section",
    "redundant object",
    "form",
    "link",
    "input method window",
    "table row",
    "tree item",
    "document spreadsheet",
    "document presentation",
    "document text",
    "document web",
    "document email",
    "comment",
    "list box",
    "grouping",
    "image map",
    "notification",
    "info bar",
    "level bar",
    "title bar",
    "block quote",
    "audio",
    "video",
    "definition",
    "article",
    "landmark",
    "log",
    "marquee",
    "math",
    "rating",
    "timer",
    "static",
    "math fraction",
    "math root",
    "subscript",
    "superscript",
    "description list",
    "description term",
    "description value",
    "footnote",
    "content deletion",
    "content insertion",
    "mark",
    "suggestion",
    "push button menu",
};

enum : uint32_t {
  kAlert = 2,
  kCheckBox = 7,
  kCheckMenuItem = 8,
  kComboBox = 11,
  kDialog = 16,
  kFileChooser = 19,
  kFiller = 20,
  kFrame = 23,
  kIcon = 26,
  kImage = 27,
  kLabel = 29,
  kList = 31,
  kListItem = 32,
  kMenu = 33,
  kMenuBar = 34,
  kMenuItem = 35,
  kPageTab = 37,
  kPageTabList = 38,
  kPanel = 39,
  kPasswordText = 40,
  kProgressBar = 42,
  kPushButton = 43,
  kRadioButton = 44,
  kRadioMenuItem = 45,
  kScrollPane = 49,
  kSlider = 51,
  kSpinButton = 52,
  kTable = 55,
  kTableCell = 56,
  kText = 61,
  kToggleButton = 62,
  kToolBar = 63,
  kTree = 65,
  kTreeTable = 66,
  kWindow = 69,
  kApplication = 75,
  kEntry = 79,
  kCaption = 81,
  kHeading = 83,
  kSection = 85,
  kForm = 87,
  kLink = 88,
  kTableRow = 90,
  kDocumentWeb = 95,
  kListBox = 98,
  kGrouping = 99,
  kStatic = 116,
  kPushButtonMenu = 129,
  kSwitch = 130,
};

}  // namespace

std::string atspi_role_name(uint32_t role) {
  if (role == kSwitch) return "switch";
  return std::string(role < kNames.size() ? kNames[role] : "unknown");
}

PlatformRole platform_role(uint32_t role, const AtspiRoleFacts& facts) {
  switch (role) {
    case kApplication:
      return {"AXApplication", ""};
    case kFrame:
    case kWindow:
      return {"AXWindow", ""};
    case kDialog:
    case kAlert:
    case kFileChooser:
      return {"AXWindow", "AXDialog"};
    case kMenuBar:
      return {"AXMenuBar", ""};
    case kMenu:
      return {"AXMenu", ""};
    case kMenuItem:
    case kCheckMenuItem:
    case kRadioMenuItem:
      return {"AXMenuItem", ""};
    case kToolBar:
      return {"AXToolbar", ""};
    case kPushButton:
    case kToggleButton:
    case kPushButtonMenu:
      return {"AXButton", ""};
    case kComboBox:
      return {facts.editable ? "AXComboBox" : "AXPopUpButton", ""};
    case kCheckBox:
      return {"AXCheckBox", ""};
    case kSwitch:
      return {"AXCheckBox", "AXSwitch"};
    case kRadioButton:
      return {"AXRadioButton", ""};
    case kPageTab:
      return {"AXRadioButton", "AXTabButton"};
    case kPageTabList:
      return {"AXTabGroup", ""};
    case kEntry:
      return {"AXTextField", ""};
    case kText:
      return {facts.multi_line ? "AXTextArea" : "AXTextField", ""};
    case kPasswordText:
      return {"AXTextField", "AXSecureTextField"};
    case kSlider:
      return {"AXSlider", ""};
    case kSpinButton:
      return {"AXIncrementor", ""};
    case kList:
    case kListBox:
      return {"AXList", ""};
    case kListItem:
      return {"AXListItem", ""};
    case kTable:
      return {"AXTable", ""};
    case kTree:
    case kTreeTable:
      return {"AXOutline", ""};
    case kTableRow:
      return {"AXRow", facts.in_outline ? "AXOutlineRow" : ""};
    case kTableCell:
      return {"AXCell", ""};
    case kLink:
      return {"AXLink", ""};
    case kImage:
    case kIcon:
      return {"AXImage", ""};
    case kLabel:
    case kStatic:
    case kCaption:
      return {"AXStaticText", ""};
    case kHeading:
      return {"AXHeading", ""};
    case kPanel:
    case kFiller:
    case kGrouping:
    case kSection:
    case kForm:
      return {"AXGroup", ""};
    case kScrollPane:
      return {"AXScrollArea", ""};
    case kDocumentWeb:
      return {"AXWebArea", ""};
    case kProgressBar:
      return {"AXProgressIndicator", ""};
    default:
      break;
  }
  std::string name = "AX";
  bool start = true;
  for (char c : atspi_role_name(role)) {
    if (c == ' ') {
      start = true;
      continue;
    }
    name += start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    start = false;
  }
  return {name, ""};
}

bool is_text_role(uint32_t role) {
  return role == kEntry || role == kText || role == kPasswordText;
}

bool is_static_text_role(uint32_t role) {
  return role == kLabel || role == kStatic || role == kCaption;
}

bool is_checkable_role(uint32_t role) {
  return role == kCheckBox || role == kSwitch || role == kRadioButton || role == kToggleButton ||
         role == kCheckMenuItem || role == kRadioMenuItem || role == kPageTab;
}

bool is_window_role(uint32_t role) {
  return role == kFrame || role == kWindow || role == kDialog || role == kAlert ||
         role == kFileChooser;
}

}  // namespace tessavant::computer_use
