// The application list: every running regular application, whether it is in front, and the
// position, size and title of each of its windows.
#pragma once

#include <vector>

#include "main/accessibility/records.h"
#include "main/platform/accessibility.h"
#include "main/platform/workspace.h"

namespace tessavant::computer_use {

// Never fails: an application that does not answer is listed with no windows, a window that does
// not answer with a zero frame and an empty title.
std::vector<AppRecord> apps(Accessibility& ax, Workspace& workspace);

}  // namespace tessavant::computer_use
