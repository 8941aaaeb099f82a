// SimulatedScreens: the capture service of the simulated desktop, a compositor over its model.
//
// A display's picture is its colour with each of its on-screen windows filled in the window's
// colour, back to front, except the windows the filter leaves out, one pixel a point. The source
// rectangle is stretched to the output size by area averaging; the pointer, when shown, is a 9 × 9
// magenta square centred on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "main/json_read.h"
#include "main/platform/screens.h"
#include "main/simulated/desktop.h"

namespace tessavant::computer_use {

class SimulatedScreens final : public Screens {
 public:
  struct Configuration {
    // The fixture's "captureError": when present, every capture fails with it.
    std::optional<std::string> capture_error;
  };
  static Decoded<Configuration> parse(const JsonObject& fixture);

  SimulatedScreens(Desktop& desktop, Configuration configuration)
      : desktop_(desktop), configuration_(std::move(configuration)) {}

  // The displays, and the on-screen windows back to front.
  quom::Result<ShareableContent, Failure> shareable_content() override;
  // An output side below 1 gives an empty picture.
  quom::Result<RgbImage, Failure> capture(const ContentFilter& filter,
                                          const CaptureConfiguration& configuration) override;

 private:
  Desktop& desktop_;
  const Configuration configuration_;
};

}  // namespace tessavant::computer_use
