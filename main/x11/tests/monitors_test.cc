#include "main/x11/monitors.h"

#include <gtest/gtest.h>

namespace tessavant::computer_use {
namespace {

TEST(X11Monitors, PrimaryFirstWithTheOriginAtItsCorner) {
  const X11Displays displays = arrange_monitors({
      {71, false, 0, 100, 1024, 768},
      {72, true, 1024, 0, 1920, 1080},
  });
  ASSERT_EQ(displays.displays.size(), 2u);
  EXPECT_EQ(displays.displays[0], (ShareableContent::Display{72, Rect{0, 0, 1920, 1080}}));
  EXPECT_EQ(displays.displays[1], (ShareableContent::Display{71, Rect{-1024, 100, 1024, 768}}));
  EXPECT_EQ(displays.origin_x, 1024);
  EXPECT_EQ(displays.origin_y, 0);
  EXPECT_EQ(displays.monitors[0].id, 72u);
}

TEST(X11Monitors, WithoutAPrimaryTheFirstLeads) {
  const X11Displays displays = arrange_monitors({
      {5, false, 200, 50, 800, 600},
      {6, false, 0, 0, 200, 200},
  });
  EXPECT_EQ(displays.displays[0], (ShareableContent::Display{5, Rect{0, 0, 800, 600}}));
  EXPECT_EQ(displays.displays[1], (ShareableContent::Display{6, Rect{-200, -50, 200, 200}}));
}

}  // namespace
}  // namespace tessavant::computer_use
