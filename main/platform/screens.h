// The platform's screen-capture service, as the capture uses it: what can be captured, and one
// still picture of a display.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "main/failure.h"
#include "main/geometry.h"
#include "main/platform/rgb_image.h"

namespace tessavant::computer_use {

// What the service offers to capture.
struct ShareableContent {
  struct Display {
    uint32_t id = 0;
    // In global points.
    Rect frame;
    friend bool operator==(const Display&, const Display&) = default;
  };
  struct Window {
    uint32_t number = 0;
    friend bool operator==(const Window&, const Window&) = default;
  };

  std::vector<Display> displays;
  std::vector<Window> windows;
};

// One display, without some of its windows.
struct ContentFilter {
  ShareableContent::Display display;
  std::vector<ShareableContent::Window> excluded;
};

struct CaptureConfiguration {
  // In points from the display's top-left corner; none for the whole display.
  std::optional<Rect> source_rect;
  // The picture's size in pixels.
  int64_t width = 0;
  int64_t height = 0;
  // The service draws the pointer unless told otherwise.
  bool shows_cursor = true;
};

// Calls may run at once, each on its request's thread; they block until the service answers.
// Failures carry the service's own error text.
class Screens {
 public:
  virtual ~Screens() = default;

  // Every display and every on-screen window, desktop windows included.
  virtual quom::Result<ShareableContent, Failure> shareable_content() = 0;
  virtual quom::Result<RgbImage, Failure> capture(const ContentFilter& filter,
                                                  const CaptureConfiguration& configuration) = 0;
};

}  // namespace tessavant::computer_use
