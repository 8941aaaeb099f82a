#include "main/main_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "main/tests/manual_queue.h"

namespace tessavant::computer_use {
namespace {
namespace main_loop_test_local {

TEST(MainLoop, RunsDelayedWorkInDueOrder) {
  MainLoop loop;
  std::vector<int> order;
  loop.post_after(0.06, [&] {
    order.push_back(3);
    loop.terminate();
  });
  loop.post_after(0.03, [&] { order.push_back(2); });
  loop.post([&] { order.push_back(1); });
  loop.run();
  EXPECT_THAT(order, ::testing::ElementsAre(1, 2, 3));
}

TEST(MainLoop, RunAndWaitWaitsForTheWork) {
  MainLoop loop;
  bool ran_on_main = false;
  bool waited = false;
  std::thread other([&] {
    loop.run_and_wait([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ran_on_main = loop.is_main();
    });
    waited = ran_on_main;
    loop.terminate();
  });
  loop.run();
  other.join();
  EXPECT_TRUE(waited);
  bool inline_run = false;
  loop.run_and_wait([&] { inline_run = true; });  // on the main thread: at once
  EXPECT_TRUE(inline_run);
}

TEST(ManualQueue, AdvanceRunsDueWorkInOrder) {
  testing::FakeClock clock;
  testing::ManualQueue queue(&clock);
  std::vector<int> order;
  queue.post_after(0.3, [&] { order.push_back(3); });
  queue.post_after(0.1, [&] {
    order.push_back(1);
    queue.post_after(0.1, [&] { order.push_back(2); });  // due at 0.2
  });
  queue.advance(0.29);
  EXPECT_THAT(order, ::testing::ElementsAre(1, 2));
  queue.advance(0.01);
  EXPECT_THAT(order, ::testing::ElementsAre(1, 2, 3));
  EXPECT_DOUBLE_EQ(clock.now(), 0.3);
}

}  // namespace main_loop_test_local
}  // namespace
}  // namespace tessavant::computer_use
