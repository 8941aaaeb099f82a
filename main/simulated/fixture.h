// Simulation: the simulated desktop that the program runs on here, in place of the platform's
// services. It is described by a JSON fixture file named by the environment variable
// TESSAVANT_SIMULATED_DESKTOP; without the variable it is an empty machine (no display, no
// application, nothing granted, no signatures, so every peer is refused).
//
// Fixture sections, each parsed by its facility: "journal" and "permissions" (file names, relative
// to the fixture's folder), "process" (simulated/process.h), "code" (simulated/signing.h), the
// desktop's "apps", "frontmost", "displays", "windows" and "pointer" (simulated/desktop.cc),
// "pasteboard" (simulated/pasteboard.h), "captureError" (simulated/screens.h), and "open":
// {"command": the file that stands for the system's open command, relative to the fixture's
// folder}.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "main/platform/main_queue.h"
#include "main/simulated/desktop.h"
#include "main/simulated/events.h"
#include "main/simulated/guide_host.h"
#include "main/simulated/journal.h"
#include "main/simulated/pasteboard.h"
#include "main/simulated/permission_service.h"
#include "main/simulated/process.h"
#include "main/simulated/screens.h"
#include "main/simulated/signing.h"

namespace tessavant::computer_use {

class Simulation {
 public:
  // The machine the environment names. Fails with a description of what is wrong with the
  // fixture.
  static quom::Result<std::unique_ptr<Simulation>, std::string> load(MainQueue& main);
  // The machine of the fixture at `path`, or an empty machine for none.
  static quom::Result<std::unique_ptr<Simulation>, std::string> load_file(
      const std::optional<std::string>& path, MainQueue& main);

  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // Journals {"what":"start","pid","argv"}: a program has started on this machine.
  void record_start(int argc, char** argv);

  Journal& journal() { return journal_; }
  Desktop& desktop() { return desktop_; }
  SimulatedProcess& process() { return process_; }
  SimulatedSigning& signing() { return signing_; }
  SimulatedPermissionService& permissions() { return permissions_; }
  SimulatedEvents& events() { return events_; }
  SimulatedPasteboard& pasteboard() { return pasteboard_; }
  SimulatedGuideHost& guide_host() { return guide_host_; }
  // The command the "open" request runs.
  const std::string& open_command() const { return open_command_; }
  SimulatedScreens& screens() { return screens_; }

  // What a fixture describes; defined in fixture.cc.
  struct Sections;

 private:
  Simulation(Sections sections, MainQueue& main);

  Journal journal_;
  Desktop desktop_;
  SimulatedProcess process_;
  SimulatedSigning signing_;
  SimulatedPermissionService permissions_;
  SimulatedEvents events_;
  SimulatedPasteboard pasteboard_;
  SimulatedGuideHost guide_host_;
  const std::string open_command_;
  SimulatedScreens screens_;
};

}  // namespace tessavant::computer_use
