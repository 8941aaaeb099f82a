// The displays of the X screen: its active RandR 1.5 monitors, in the program's global points (a
// point a pixel, the origin at the primary monitor's top-left corner).
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "main/failure.h"
#include "main/platform/screens.h"
#include "main/x11/connection.h"

namespace tessavant::computer_use {

// One monitor in root-window pixels.
struct X11Monitor {
  // The XID of its first output.
  uint32_t id = 0;
  bool primary = false;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const X11Monitor&, const X11Monitor&) = default;
};

struct X11Displays {
  // Primary first, each as its display and its monitor.
  std::vector<ShareableContent::Display> displays;
  std::vector<X11Monitor> monitors;
  // The root position of global point (0, 0).
  int32_t origin_x = 0;
  int32_t origin_y = 0;
};

// The monitors as displays: the primary (else the first) first, the others in their order.
X11Displays arrange_monitors(std::vector<X11Monitor> monitors);

// The active monitors of `link`'s screen; without RandR 1.5 the whole root, as display 1.
quom::Result<X11Displays, Failure> read_displays(X11Connection& connection, X11Link& link);

}  // namespace tessavant::computer_use
