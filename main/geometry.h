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

  double min_x() const { return x; }
  double min_y() const { return y; }
  double max_x() const { return x + width; }
  double max_y() const { return y + height; }
  // No area.
  bool empty() const { return !(width > 0) || !(height > 0); }
  // `inner` is not empty and lies inside this rectangle; edges may touch.
  bool contains(const Rect& inner) const;
  // The two rectangles share an area: touching edges do not count.
  bool intersects(const Rect& other) const;
};

}  // namespace tessavant::computer_use
