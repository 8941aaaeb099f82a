// The accessibility bus's roles as the platform's roles and subroles, so that the landed short-role
// table names them: push button is AXButton, page tab AXRadioButton/AXTabButton, and so on. A role
// without a row is "AX" and its name's words capitalised ("scroll bar": AXScrollBar).
#pragma once

#include <cstdint>
#include <string>

namespace tessavant::computer_use {

struct AtspiRoleFacts {
  // A combo box takes text (EDITABLE).
  bool editable = false;
  // A text object holds several lines (MULTI_LINE).
  bool multi_line = false;
  // A table row lies in a tree or tree table.
  bool in_outline = false;
};

struct PlatformRole {
  std::string role;
  std::string subrole;
  friend bool operator==(const PlatformRole&, const PlatformRole&) = default;
};

// The role's name on the bus ("push button"); "unknown" beyond the known ones.
std::string atspi_role_name(uint32_t role);
PlatformRole platform_role(uint32_t role, const AtspiRoleFacts& facts);

// Roles whose text is the element's value (entries, text, password text).
bool is_text_role(uint32_t role);
// Roles whose name is their text (labels, static text, captions).
bool is_static_text_role(uint32_t role);
// Roles that hold a checked state as their value.
bool is_checkable_role(uint32_t role);
// Roles of top-level windows.
bool is_window_role(uint32_t role);
inline constexpr uint32_t kAtspiMenuBar = 34;
inline constexpr uint32_t kAtspiTree = 65;
inline constexpr uint32_t kAtspiTreeTable = 66;
inline constexpr uint32_t kAtspiTableRow = 90;

}  // namespace tessavant::computer_use
