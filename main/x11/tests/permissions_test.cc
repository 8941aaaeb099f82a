#include "main/x11/permissions.h"

#include <gtest/gtest.h>

#include "main/permission.h"
#include "main/tests/fake_clock.h"

namespace tessavant::computer_use {
namespace {
namespace permissions_test_local {

// The input permission follows the bus, asked at most once a second; the screen never does.
TEST(X11PermissionsTest, InputFollowsTheAccessibilityBusAskedOnceASecond) {
  testing::FakeClock clock;
  bool answers = true;
  int asked = 0;
  double answer_takes = 0;
  X11Permissions service(
      [&] {
        ++asked;
        clock.advance(answer_takes);
        return answers;
      },
      clock);
  const Permission input = *Permission::from_raw("input");
  const Permission screen = *Permission::from_raw("screen");
  EXPECT_TRUE(input.granted(service));
  answers = false;
  clock.advance(0.999);
  EXPECT_TRUE(input.granted(service)) << "the answer is kept for a second";
  EXPECT_EQ(asked, 1);
  clock.advance(0.001);
  EXPECT_FALSE(input.granted(service));
  EXPECT_FALSE(service.accessibility_trusted());
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(screen.granted(service)) << "capture needs no bus";
  EXPECT_EQ(asked, 2);
  // A second from when a slow answer came, not from when it was asked.
  answer_takes = 3;
  clock.advance(1);
  EXPECT_FALSE(service.accessibility_trusted());
  EXPECT_EQ(asked, 3);
  clock.advance(0.999);
  EXPECT_FALSE(service.accessibility_trusted());
  EXPECT_EQ(asked, 3);
  // A request opens no settings page: the application is never active.
  EXPECT_FALSE(service.application_active());
}

}  // namespace permissions_test_local
}  // namespace
}  // namespace tessavant::computer_use
