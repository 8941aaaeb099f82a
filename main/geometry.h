// Points and rectangles in points, as the platform's interfaces give them.
#pragma once

namespace tessavant::computer_use {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace tessavant::computer_use
