// Platform: every service the program uses of the machine it runs on.
#pragma once

#include <string>

#include "main/main_loop.h"
#include "main/platform/accessibility.h"
#include "main/platform/clock.h"
#include "main/platform/events.h"
#include "main/platform/guide_host.h"
#include "main/platform/image_codec.h"
#include "main/platform/pasteboard.h"
#include "main/platform/permission_service.h"
#include "main/platform/process.h"
#include "main/platform/runner.h"
#include "main/platform/screens.h"
#include "main/platform/signing.h"
#include "main/platform/text_recognizer.h"
#include "main/platform/workspace.h"

namespace tessavant::computer_use {

struct Platform {
  Clock& clock;
  // The main thread's queue, which the program runs.
  MainLoop& main;
  Process& process;
  Signing& signing;
  PermissionService& permissions;
  Events& events;
  Pasteboard& pasteboard;
  Accessibility& accessibility;
  Workspace& workspace;
  GuideHost& guide_host;
  // Runs the open command, which is `open_command`.
  Runner& runner;
  std::string open_command;
  // Capture and text recognition.
  Screens& screens;
  ImageCodec& image_codec;
  TextRecognizer& text_recognizer;
  // The modifier of the paste shortcut, a key name: "cmd" on the target platform, "ctrl" where
  // applications paste on Control-V (X11).
  std::string paste_modifier = "cmd";
};

}  // namespace tessavant::computer_use
