// Short roles: the names element records give the platform's roles, and the sets of short roles
// and action names that the tree and the element actions treat apart.
#pragma once

#include <string>
#include <string_view>

namespace tessavant::computer_use {

// The short role of a platform role ("AXUnknown" when the element reports none) and subrole
// (empty when none): "AXCheckBox" with "AXSwitch" gives "switch", "AXFooBar" gives "foobar".
std::string short_role(std::string_view role, std::string_view subrole);

// Short roles whose records, unnamed, take the name of a text below them.
bool is_unnamed(std::string_view short_role);
// Short roles whose records are tested for a settable value.
bool is_editable(std::string_view short_role);
// Platform action names that records leave out of "actions".
bool is_ordinary(std::string_view action);

}  // namespace tessavant::computer_use
