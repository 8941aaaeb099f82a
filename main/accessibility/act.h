// Element actions: one action on the element a ref reaches, once it is checked to be the element
// the agent saw.
//
//   QUOM_TRY(act(ax, workspace, {"412/w8131.1", "press", "button", "Save"}));
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "main/failure.h"
#include "main/platform/accessibility.h"
#include "main/platform/workspace.h"
#include "main/request.h"

namespace tessavant::computer_use {

struct Action {
  std::string ref = "";
  // "press", "focus", "setValue", "select", or an extra action's name in lower case.
  std::string action = "";
  // When given, the element must still have this short role, and (when not empty) this name.
  std::optional<std::string> role = std::nullopt;
  std::optional<std::string> name = std::nullopt;
  std::optional<std::string> value = std::nullopt;    // for "setValue"; none sets ""
  std::optional<Selection> selection = std::nullopt;  // for "select"
};

// Does nothing when the ref, the identity check or the action's own checks fail; a refusal of the
// platform fails through `check` after the attempt.
quom::Result<void, Failure> act(Accessibility& ax, Workspace& workspace, const Action& action);

// Nothing for success; otherwise the failure to "{phrase}" ("press 412/w8131.0") that `code`
// means.
quom::Result<void, Failure> check(AxCode code, std::string_view phrase);

}  // namespace tessavant::computer_use
