#include "main/guide_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main/simulated/permission_service.h"
#include "main/tests/manual_queue.h"

namespace tessavant::computer_use {
namespace {
namespace guide_view_test_local {

using Call = SimulatedPermissionService::Call;
using ::testing::ElementsAre;

constexpr std::string_view kExplanation =
    "Tessavant agents see the screen and use the mouse and keyboard through this app, each time "
    "with your approval.";
constexpr std::string_view kRelaunch =
    "Once it is on, macOS asks to quit and reopen Tessavant Computer Use. Tessavant keeps running.";

class GuideViewTest : public ::testing::Test {
 protected:
  std::unique_ptr<GuideView> make() {
    return std::make_unique<GuideView>(permissions_, main_, [this] { ++closes_; });
  }
  void grant(bool screen, bool input) { grants_ = Grants{screen, input, input}; }

  testing::ManualQueue main_;
  Grants grants_;
  SimulatedPermissionService service_{main_, [this] { return grants_; }};
  Permissions permissions_{service_, main_};
  int closes_ = 0;
};

TEST_F(GuideViewTest, TextsAndRowsFollowWhatIsGranted) {
  struct Case {
    std::string_view name;
    bool screen, input;
    std::string_view heading;
    // For screen, then input: the button shows, it is the default, the mark shows.
    bool screen_row[3], input_row[3];
  };
  const Case cases[] = {
      {"nothing",
       false,
       false,
       "Let agents use this Mac",
       {true, true, false},
       {true, false, false}},
      {"screen", true, false, "Let agents use this Mac", {false, false, true}, {true, true, false}},
      {"input", false, true, "Let agents use this Mac", {true, true, false}, {false, false, true}},
      {"both", true, true, "Agents can use this Mac", {false, false, true}, {false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grant(c.screen, c.input);
    auto view = make();
    EXPECT_EQ(view->heading(), c.heading);
    EXPECT_EQ(view->explanation(), kExplanation);
    const std::vector<GuideView::Row> rows = view->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].permission, Permission::kScreen);
    EXPECT_EQ(rows[0].title, "Screen Recording");
    EXPECT_EQ(rows[0].text, "To see the screen");
    EXPECT_EQ(rows[0].symbol, "rectangle.dashed.badge.record");
    EXPECT_EQ(rows[1].title, "Accessibility");
    EXPECT_EQ(rows[1].text, "To use the mouse, keyboard and apps' controls");
    EXPECT_EQ(rows[1].symbol, "accessibility");
    for (size_t i = 0; i < 2; ++i) {
      const bool* expected = i == 0 ? c.screen_row : c.input_row;
      EXPECT_EQ(rows[i].allow_visible, expected[0]) << i;
      EXPECT_EQ(rows[i].allow_default, expected[1]) << i;
      EXPECT_EQ(rows[i].allowed_visible, expected[2]) << i;
    }
  }
  EXPECT_EQ(GuideView::kButton, "Allow\xE2\x80\xA6");
}

TEST_F(GuideViewTest, TheStateChangesOnlyAtATick) {
  auto view = make();
  grant(true, false);
  EXPECT_FALSE(view->granted().at(Permission::kScreen));
  main_.advance(0.49);
  EXPECT_FALSE(view->granted().at(Permission::kScreen));
  main_.advance(0.01);
  EXPECT_TRUE(view->granted().at(Permission::kScreen));
  EXPECT_TRUE(view->rows()[1].allow_default);
}

TEST_F(GuideViewTest, AskingForScreenRecordingExplainsTheRelaunchUntilItIsGranted) {
  auto view = make();
  view->allow(Permission::kScreen);
  EXPECT_THAT(view->asked(), ElementsAre(Permission::kScreen));
  EXPECT_THAT(permissions_.requested(), ElementsAre(Permission::kScreen));
  EXPECT_THAT(service_.prompts(), ElementsAre(Call{"request_screen", ""}));
  EXPECT_EQ(view->explanation(), kRelaunch);
  grant(true, false);
  main_.advance(0.5);
  EXPECT_EQ(view->explanation(), kExplanation);

  // Asking for input changes nothing in the text.
  auto other = make();
  other->allow(Permission::kInput);
  EXPECT_EQ(other->explanation(), kExplanation);
}

TEST_F(GuideViewTest, ClosesOnce1point5SecondsAfterTheTickThatFindsBothGranted) {
  auto view = make();
  main_.advance(1.2);
  grant(true, true);
  main_.advance(0.3);  // the tick at 1.5 s finds both
  EXPECT_EQ(view->heading(), "Agents can use this Mac");
  main_.advance(1.49);
  EXPECT_EQ(closes_, 0);
  main_.advance(0.01);
  EXPECT_EQ(closes_, 1);
  main_.advance(10);
  EXPECT_EQ(closes_, 1);

  // Ready again after a permission was taken away: closes again.
  grant(true, false);
  main_.advance(0.5);
  grant(true, true);
  main_.advance(0.5 + 1.5);
  EXPECT_EQ(closes_, 2);
}

TEST_F(GuideViewTest, AViewMadeWithBothGrantedNeverClosesItself) {
  grant(true, true);
  auto view = make();
  EXPECT_EQ(view->heading(), "Agents can use this Mac");
  main_.advance(60);
  EXPECT_EQ(closes_, 0);
}

TEST_F(GuideViewTest, AViewThatIsGoneNoLongerTicks) {
  auto view = make();
  view.reset();
  grant(true, true);
  main_.advance(10);
  EXPECT_EQ(closes_, 0);
}

}  // namespace guide_view_test_local
}  // namespace
}  // namespace tessavant::computer_use
