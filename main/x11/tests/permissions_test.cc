#include "main/x11/permissions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "main/permission.h"

namespace tessavant::computer_use {
namespace {
namespace permissions_test_local {

// The input permission follows the bus, asked at most once a second; the screen never does.
TEST(X11PermissionsTest, InputFollowsTheAccessibilityBusAskedOnceASecond) {
  bool answers = true;
  int asked = 0;
  X11Permissions service([&] {
    ++asked;
    return answers;
  });
  const Permission input = *Permission::from_raw("input");
  const Permission screen = *Permission::from_raw("screen");
  EXPECT_TRUE(input.granted(service));
  answers = false;
  EXPECT_TRUE(input.granted(service)) << "the answer is kept for a second";
  EXPECT_EQ(asked, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_FALSE(input.granted(service));
  EXPECT_FALSE(service.accessibility_trusted());
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(screen.granted(service)) << "capture needs no bus";
  EXPECT_EQ(asked, 2);
  // A request opens no settings page: the application is never active.
  EXPECT_FALSE(service.application_active());
}

}  // namespace permissions_test_local
}  // namespace
}  // namespace tessavant::computer_use
