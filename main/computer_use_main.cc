// tessavant-computer-use on Linux, over the simulated desktop.
#include "main/descriptors.h"
#include "main/main_loop.h"
#include "main/program.h"
#include "main/simulated/fixture.h"

int main(int argc, char** argv) {
  using namespace tessavant::computer_use;
  // Made once and never destroyed: detached threads may use them until the process ends.
  static MainLoop* const main_loop = new MainLoop();
  static SystemClock* const clock = new SystemClock();
  auto loaded = Simulation::load(*main_loop);
  if (!loaded.ok()) {
    write_line(2, loaded.error());
    return 1;
  }
  static Simulation* const machine = loaded->release();
  machine->record_start(argc, argv);
  static Platform* const platform = new Platform{
      *clock, *main_loop, machine->process(), machine->signing(), machine->permissions(), [] {
        return machine->make_guide();
      }};
  return program_main(argc, argv, *platform);
}
