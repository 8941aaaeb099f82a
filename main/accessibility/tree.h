// The tree of one application: its windows (and, when asked, its menu bar) walked depth first
// into a flat list of element records, each with the ref through which an action finds the
// element again: the pid, "/", then "w" and the window number or "m" for the menu bar, then "."
// and a child's index for each step down ("412/w8131.0.3").
//
// The walk is bounded: at most `limit` records, no children below depth 40, only the visible rows
// of lists of more than 50 children, and every message waits at most 1.5 s.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "main/accessibility/records.h"
#include "main/failure.h"
#include "main/platform/accessibility.h"
#include "main/platform/workspace.h"
#include "main/request.h"

namespace tessavant::computer_use {

// The application a tree addresses: no target, the frontmost one; a pid, any running application
// with it; a name, the first regular application whose name, else bundle identifier, equals it,
// else whose name contains it, compared in lower case.
quom::Result<RunningApplication, Failure> find_application(Workspace& workspace,
                                                           const std::optional<Target>& target);

quom::Result<Tree, Failure> tree(Accessibility& ax, Workspace& workspace,
                                 const std::optional<Target>& target, bool menus, int64_t limit);

}  // namespace tessavant::computer_use
