// What the dispatcher and the app start use of the guide window.
#pragma once

namespace tessavant::computer_use {

class GuideControl {
 public:
  virtual ~GuideControl() = default;

  // Shows the guide; closing it then ends the app when `quit_on_close` is or was ever true.
  // REQUIRES: the main thread.
  virtual void show(bool quit_on_close) = 0;
  // Shows the guide beside System Settings, unless the user closed it very recently.
  // REQUIRES: the main thread.
  virtual void offer() = 0;
};

}  // namespace tessavant::computer_use
