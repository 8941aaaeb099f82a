// tessavant-computer-use on Linux, over the simulated desktop.
#include "main/descriptors.h"
#include "main/linux/jpeg_codec.h"
#include "main/linux/runner.h"
#include "main/linux/tesseract_recognizer.h"
#include "main/main_loop.h"
#include "main/program.h"
#include "main/simulated/fixture.h"

int main(int argc, char** argv) {
  using namespace tessavant::computer_use;
  // Made once and never destroyed: detached threads may use them until the process ends.
  static MainLoop* const main_loop = new MainLoop();
  static SystemClock* const clock = new SystemClock();
  static linux_os::JpegCodec* const jpeg = new linux_os::JpegCodec();
  static linux_os::TesseractRecognizer* const recognizer = new linux_os::TesseractRecognizer();
  static linux_os::Runner* const runner = new linux_os::Runner();
  auto loaded = Simulation::load(*main_loop);
  if (!loaded.ok()) {
    write_line(2, loaded.error());
    return 1;
  }
  static Simulation* const machine = loaded->release();
  machine->record_start(argc, argv);
  static Platform* const platform = new Platform{.clock = *clock,
                                                 .main = *main_loop,
                                                 .process = machine->process(),
                                                 .signing = machine->signing(),
                                                 .permissions = machine->permissions(),
                                                 .events = machine->events(),
                                                 .pasteboard = machine->pasteboard(),
                                                 .guide_host = machine->guide_host(),
                                                 .runner = *runner,
                                                 .open_command = machine->open_command(),
                                                 .screens = machine->screens(),
                                                 .image_codec = *jpeg,
                                                 .text_recognizer = *recognizer};
  return program_main(argc, argv, *platform);
}
