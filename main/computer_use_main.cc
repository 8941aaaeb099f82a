// tessavant-computer-use on Linux. The desktop it serves: the simulated one a fixture describes
// when TESSAVANT_SIMULATED_DESKTOP names one; else the X display DISPLAY names, when it can be
// reached; else an empty simulated machine, which refuses every peer.
#include <cstdlib>

#include "main/descriptors.h"
#include "main/linux/allow_list_signing.h"
#include "main/linux/jpeg_codec.h"
#include "main/linux/runner.h"
#include "main/linux/system_process.h"
#include "main/linux/tesseract_recognizer.h"
#include "main/main_loop.h"
#include "main/program.h"
#include "main/simulated/accessibility.h"
#include "main/simulated/fixture.h"
#include "main/simulated/workspace.h"
#include "main/x11/atspi.h"
#include "main/x11/clipboard.h"
#include "main/x11/connection.h"
#include "main/x11/events.h"
#include "main/x11/guide_host.h"
#include "main/x11/permissions.h"
#include "main/x11/screens.h"
#include "main/x11/workspace.h"
#include "main/x11/x11_workers.h"

#ifndef TESSAVANT_PEER_ALLOW_LIST
#error "the build sets TESSAVANT_PEER_ALLOW_LIST"
#endif

namespace {

using namespace tessavant::computer_use;

bool x11_reachable() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  X11Connection probe;
  return probe.link().ok();
}

}  // namespace

int main(int argc, char** argv) {
  // Made once and never destroyed: detached threads may use them until the process ends.
  static MainLoop* const main_loop = new MainLoop();
  static SystemClock* const clock = new SystemClock();
  static linux_os::JpegCodec* const jpeg = new linux_os::JpegCodec();
  static linux_os::TesseractRecognizer* const recognizer = new linux_os::TesseractRecognizer();
  static linux_os::Runner* const runner = new linux_os::Runner();
  const bool x11 = std::getenv("TESSAVANT_SIMULATED_DESKTOP") == nullptr && x11_reachable();
  auto loaded = Simulation::load(*main_loop);
  if (!loaded.ok()) {
    write_line(2, loaded.error());
    return 1;
  }
  // On X11, the empty machine gives the parts X has none of (the process record, the journal).
  static Simulation* const machine = loaded->release();
  machine->record_start(argc, argv);
  static Accessibility* const simulated_accessibility =
      new SimulatedAccessibility(machine->desktop(), *clock, machine->journal());
  Accessibility* accessibility = simulated_accessibility;
  // An activation reaches the workspace's observers, which the guide host keeps.
  static Workspace* const workspace =
      new SimulatedWorkspace(machine->desktop(), machine->journal(),
                             [](int32_t pid) { machine->guide_host().activate_application(pid); });
  Workspace* x11_workspace = workspace;
  GuideHost* guide_host = &machine->guide_host();
  Signing* signing = &machine->signing();
  PermissionService* permissions = &machine->permissions();
  Screens* screens = &machine->screens();
  Events* events = &machine->events();
  Pasteboard* pasteboard = &machine->pasteboard();
  std::string paste_modifier = "cmd";
  std::string open_command = machine->open_command();
  WorkersWrapper wrap;
  if (x11) {
    static X11Connection* const display = new X11Connection();
    // Why a peer is refused goes to standard error, for whoever installs the list; the refusal
    // itself follows it there.
    signing = new linux_os::LinuxSigning(TESSAVANT_PEER_ALLOW_LIST,
                                         [](const std::string& why) { write_line(2, why); });
    auto* x11_accessibility = new X11Accessibility(*display);
    accessibility = x11_accessibility;
    permissions =
        new X11Permissions([x11_accessibility] { return x11_accessibility->bus_answers(); });
    screens = new X11Screens(*display);
    events = new X11Events(*display);
    auto* real_workspace = new X11Workspace();
    x11_workspace = real_workspace;
    guide_host = new X11GuideHost(*main_loop, *real_workspace);
    static X11Clipboard* const clipboard = new X11Clipboard();
    pasteboard = clipboard;
    // The program exits once its input has ended and every request has answered.
    std::atexit([] { clipboard->hand_over(); });
    // X applications paste on Control-V; Super-V types a "v".
    paste_modifier = "ctrl";
    // tessavant-open, installed beside this program.
    if (auto self = linux_os::read_link("/proc/self/exe")) {
      open_command = self->substr(0, self->rfind('/') + 1) + "tessavant-open";
    }
    wrap = [](std::unique_ptr<Workers> real) {
      return std::make_unique<X11Workers>(std::move(real), *display);
    };
  }
  static Platform* const platform = new Platform{.clock = *clock,
                                                 .main = *main_loop,
                                                 .process = machine->process(),
                                                 .signing = *signing,
                                                 .permissions = *permissions,
                                                 .events = *events,
                                                 .pasteboard = *pasteboard,
                                                 .accessibility = *accessibility,
                                                 .workspace = *x11_workspace,
                                                 .guide_host = *guide_host,
                                                 .runner = *runner,
                                                 .open_command = open_command,
                                                 .screens = *screens,
                                                 .image_codec = *jpeg,
                                                 .text_recognizer = *recognizer,
                                                 .paste_modifier = paste_modifier};
  return program_main(argc, argv, *platform, wrap);
}
