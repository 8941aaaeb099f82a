// Platform: every service the program uses of the machine it runs on.
#pragma once

#include <functional>
#include <memory>

#include "main/guide_control.h"
#include "main/main_loop.h"
#include "main/platform/clock.h"
#include "main/platform/permission_service.h"
#include "main/platform/process.h"
#include "main/platform/signing.h"

namespace tessavant::computer_use {

struct Platform {
  Clock& clock;
  // The main thread's queue, which the program runs.
  MainLoop& main;
  Process& process;
  Signing& signing;
  PermissionService& permissions;
  // Makes the guide. Until the guide window and its host exist, the machine's stand-in for the
  // whole guide.
  std::function<std::unique_ptr<GuideControl>()> make_guide;
};

}  // namespace tessavant::computer_use
