#include "main/input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "main/keys.h"
#include "main/simulated/events.h"
#include "main/simulated/pasteboard.h"
#include "main/tests/expected_events.h"
#include "main/tests/fake_clock.h"
#include "main/tests/hooked_events.h"

namespace tessavant::computer_use {
namespace {
namespace input_test_local {

using testing::character;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kCmd;
using testing::key;
using testing::kShift;
using testing::move;
using testing::Posted;
using testing::press;
using testing::scroll;

Step key_step(std::string name, bool down) {
  return KeyStep{std::move(name), down};
}

Step button_step(Button button, bool down, int64_t clicks = 1) {
  return ButtonStep{button, down, clicks};
}

class InputTest : public ::testing::Test {
 protected:
  // Runs `steps`, which must succeed.
  void run(const std::vector<Step>& steps) {
    auto done = input_.run(steps);
    ASSERT_TRUE(done.ok()) << done.error();
  }

  static Desktop::State pointer_at(Point point) {
    Desktop::State state;
    state.pointer = point;
    return state;
  }

  Desktop desktop_{pointer_at({10, 20})};
  Journal journal_;
  SimulatedEvents simulated_{desktop_, journal_};
  testing::HookedEvents events_{simulated_};
  SimulatedPasteboard pasteboard_{{}, journal_};
  testing::FakeClock clock_;
  InputState state_;
  Input input_{state_, events_, pasteboard_, clock_};
};

TEST(Keys, TableAndMasks) {
  const std::pair<std::string_view, uint16_t> codes[] = {
      {"a", 0},    {"enter", 36}, {"backspace", 51}, {"delete", 117}, {"`", 50},
      {"\\", 42},  {"f1", 122},   {"fn", 63},        {"cmd", 55},     {"shift", 56},
      {"b", 11},   {"l", 37},     {"pagedown", 121}, {"f12", 111},    {"ctrl", 59},
      {"alt", 58}, {"=", 24},     {"0", 29},         {"space", 49},   {"up", 126},
  };
  for (const auto& [name, code] : codes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(key_code(name), code);
  }
  for (std::string_view absent : {"Shift", "A", "F1", "return", "", "cmd "}) {
    SCOPED_TRACE(absent);
    EXPECT_EQ(key_code(absent), std::nullopt);
  }
  EXPECT_EQ(modifier_mask("alt"), 0x80000u);
  EXPECT_EQ(modifier_mask("cmd"), 0x100000u);
  EXPECT_EQ(modifier_mask("ctrl"), 0x40000u);
  EXPECT_EQ(modifier_mask("fn"), 0x800000u);
  EXPECT_EQ(modifier_mask("shift"), 0x20000u);
  EXPECT_EQ(modifier_mask("a"), std::nullopt);
  EXPECT_EQ(modifier_mask("Cmd"), std::nullopt);
}

TEST_F(InputTest, ModifiersMarkTheKeysPressedWhileTheyAreDown) {
  run({key_step("cmd", true), key_step("a", true), key_step("a", false), key_step("cmd", false)});
  EXPECT_THAT(simulated_.posted(), ElementsAre(key(55, true, kCmd), key(0, true, kCmd),
                                               key(0, false, kCmd), key(55, false, 0)));
  EXPECT_EQ(state_.flags, 0u);

  // Releasing a modifier that is not held changes nothing.
  run({key_step("cmd", true), key_step("shift", false)});
  EXPECT_EQ(simulated_.posted().back(), key(56, false, kCmd));
  EXPECT_EQ(state_.flags, kCmd);
}

TEST_F(InputTest, AnUnknownKeyFailsBeforeAnythingIsPosted) {
  state_.flags = kCmd;
  state_.held = Button::kRight;
  auto done = input_.run({key_step("shift", true), MoveStep{1, 2}, key_step("Shift", true)});
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), Failure{"Unknown key \"Shift\"."});
  EXPECT_THAT(simulated_.posted(), IsEmpty());
  EXPECT_THAT(clock_.sleeps(), IsEmpty());
  EXPECT_EQ(state_.flags, kCmd);
  EXPECT_EQ(state_.held, Button::kRight);
  EXPECT_EQ(desktop_.snapshot().pointer, (Point{10, 20}));
}

TEST_F(InputTest, NoStepsPostNothing) {
  run({});
  EXPECT_THAT(simulated_.posted(), IsEmpty());
  EXPECT_THAT(clock_.sleeps(), IsEmpty());
}

TEST_F(InputTest, MovesWhileAButtonIsHeldAreDrags) {
  run({button_step(Button::kLeft, true), MoveStep{500, 300}, button_step(Button::kLeft, false)});
  EXPECT_THAT(simulated_.posted(), ElementsAre(press(MouseEventType::kLeftDown, {10, 20}, 0, 1),
                                               move(MouseEventType::kLeftDragged, {500, 300}, 0),
                                               press(MouseEventType::kLeftUp, {500, 300}, 0, 1)));
  EXPECT_EQ(state_.held, std::nullopt);

  struct Case {
    std::string_view name;
    std::optional<Button> held;
    MouseEventType type;
    uint32_t button;
  };
  const Case cases[] = {
      {"right", Button::kRight, MouseEventType::kRightDragged, 1},
      {"middle", Button::kMiddle, MouseEventType::kOtherDragged, 2},
      {"none", std::nullopt, MouseEventType::kMoved, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_.held = c.held;
    run({MoveStep{7, 8.5}});
    EXPECT_EQ(simulated_.posted().back(), move(c.type, {7, 8.5}, c.button));
  }
}

TEST_F(InputTest, ButtonsCarryTheirClickCountsAndNumbers) {
  run({button_step(Button::kLeft, true, 1), button_step(Button::kLeft, false, 1),
       button_step(Button::kLeft, true, 2), button_step(Button::kLeft, false, 2),
       button_step(Button::kRight, true), button_step(Button::kRight, false),
       button_step(Button::kMiddle, true), button_step(Button::kMiddle, false)});
  const Point at{10, 20};
  EXPECT_THAT(
      simulated_.posted(),
      ElementsAre(
          press(MouseEventType::kLeftDown, at, 0, 1), press(MouseEventType::kLeftUp, at, 0, 1),
          press(MouseEventType::kLeftDown, at, 0, 2), press(MouseEventType::kLeftUp, at, 0, 2),
          press(MouseEventType::kRightDown, at, 1, 1), press(MouseEventType::kRightUp, at, 1, 1),
          press(MouseEventType::kOtherDown, at, 2, 1), press(MouseEventType::kOtherUp, at, 2, 1)));
}

TEST_F(InputTest, AButtonPressesWhereThePointerIs) {
  // Where an earlier request left it.
  run({MoveStep{40, 50}});
  run({button_step(Button::kLeft, true)});
  EXPECT_EQ(simulated_.posted().back(), press(MouseEventType::kLeftDown, {40, 50}, 0, 1));
  // At the origin when no event can tell.
  events_.no_location = true;
  run({button_step(Button::kLeft, false)});
  EXPECT_EQ(simulated_.posted().back(), press(MouseEventType::kLeftUp, {0, 0}, 0, 1));
}

TEST_F(InputTest, HeldModifiersReachMouseEventsButNotTextOrScrolls) {
  run({key_step("shift", true), MoveStep{1, 2}, button_step(Button::kLeft, true),
       button_step(Button::kLeft, false), TextStep{"x"}, ScrollStep{1, 2}});
  EXPECT_THAT(simulated_.posted(),
              ElementsAre(key(56, true, kShift), move(MouseEventType::kMoved, {1, 2}, 0, kShift),
                          press(MouseEventType::kLeftDown, {1, 2}, 0, 1, kShift),
                          press(MouseEventType::kLeftUp, {1, 2}, 0, 1, kShift),
                          character(true, u"x"), character(false, u"x"), scroll(1, 2)));
}

TEST_F(InputTest, TextGoesOneUserPerceivedCharacterAtATime) {
  struct Case {
    std::string_view name;
    std::string text;
    std::vector<std::u16string> characters;
  };
  const Case cases[] = {
      {"accented", "h\xC3\xA9llo", {u"h", u"\u00E9", u"l", u"l", u"o"}},
      {"combining mark", "e\xCC\x81!", {u"e\u0301", u"!"}},
      // Woman, ZWJ, woman, ZWJ, girl: five code points, eight units.
      {"family",
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
       {u"\U0001F469\u200D\U0001F469\u200D\U0001F467"}},
      {"CR LF", "\r\n", {u"\r\n"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = simulated_.posted().size();
    run({TextStep{c.text}});
    std::vector<Posted> expected;
    for (const std::u16string& units : c.characters) {
      expected.push_back(character(true, units));
      expected.push_back(character(false, units));
    }
    const std::vector<Posted> posted = simulated_.posted();
    EXPECT_EQ(std::vector<Posted>(posted.begin() + before, posted.end()), expected);
  }
  EXPECT_EQ(std::get<SimulatedEvents::Keyboard>(simulated_.posted()[4].made).code, 0);
  EXPECT_EQ(simulated_.posted()[4].unicode->size(), 1u);
}

TEST_F(InputTest, ScrollsByLinesAndColumns) {
  run({ScrollStep{-3, 0}, ScrollStep{2, -5}});
  EXPECT_THAT(simulated_.posted(), ElementsAre(scroll(-3, 0), scroll(2, -5)));
}

TEST_F(InputTest, EveryStepPausesEvenWhenNoEventCanBeMade) {
  const std::vector<Step> steps = {MoveStep{1, 1}, button_step(Button::kMiddle, true),
                                   key_step("ctrl", true), TextStep{"h\xC3\xA9"}, ScrollStep{1, 0}};
  const std::vector<double> pauses = {0.02, 0.03, 0.01, 0.004, 0.004, 0.02};
  run(steps);
  EXPECT_EQ(clock_.sleeps(), pauses);
  EXPECT_EQ(simulated_.posted().size(), 8u);

  testing::FakeClock refused_clock;
  InputState refused_state;
  Input refused(refused_state, simulated_, pasteboard_, refused_clock);
  simulated_.set_refusing(true);
  ASSERT_TRUE(refused.run(steps).ok());
  EXPECT_EQ(refused_clock.sleeps(), pauses);
  EXPECT_EQ(simulated_.posted().size(), 8u);
  EXPECT_EQ(refused_state.held, Button::kMiddle);
  EXPECT_EQ(refused_state.flags, 0x40000u);
}

TEST_F(InputTest, StateOutlivesTheRequestThatSetIt) {
  run({key_step("shift", true), button_step(Button::kLeft, true)});
  run({MoveStep{3, 4}, key_step("a", true)});
  run({key_step("shift", false), MoveStep{5, 6}, key_step("a", false)});
  const std::vector<Posted> posted = simulated_.posted();
  EXPECT_THAT(std::vector<Posted>(posted.begin() + 2, posted.end()),
              ElementsAre(move(MouseEventType::kLeftDragged, {3, 4}, 0, kShift),
                          key(0, true, kShift), key(56, false, 0),
                          move(MouseEventType::kLeftDragged, {5, 6}, 0, 0), key(0, false, 0)));
}

TEST_F(InputTest, TwoRequestsNeverInterleave) {
  // The stand-in gives the other thread a chance inside every post.
  events_.inside_post = [] { std::this_thread::yield(); };
  const auto steps = [](std::string name) {
    std::vector<Step> steps;
    for (int i = 0; i < 100; ++i) {
      steps.push_back(key_step(name, true));
      steps.push_back(key_step(name, false));
    }
    return steps;
  };
  std::thread a([&] { ASSERT_TRUE(input_.run(steps("a")).ok()); });
  std::thread b([&] { ASSERT_TRUE(input_.run(steps("b")).ok()); });
  a.join();
  b.join();
  const std::vector<Posted> posted = simulated_.posted();
  ASSERT_EQ(posted.size(), 400u);
  const auto code = [&](size_t i) {
    return std::get<SimulatedEvents::Keyboard>(posted[i].made).code;
  };
  for (size_t i = 0; i < posted.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(code(i), code(i < 200 ? 0 : 399));
  }
  EXPECT_NE(code(0), code(399));
}

}  // namespace input_test_local
}  // namespace
}  // namespace tessavant::computer_use
