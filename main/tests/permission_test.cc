#include "main/permission.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "main/simulated/permission_service.h"
#include "main/tests/manual_queue.h"

namespace tessavant::computer_use {
namespace {
namespace permission_test_local {

using Call = SimulatedPermissionService::Call;
using ::testing::ElementsAre;

TEST(Permission, Texts) {
  struct Case {
    Permission permission;
    std::string_view raw, title, symbol, purpose, pane, missing;
  };
  const Case cases[] = {
      {Permission::kScreen, "screen", "Screen Recording", "rectangle.dashed.badge.record",
       "to see the screen",
       "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture",
       "Tessavant Computer Use is not allowed to see the screen yet. The user has been asked to "
       "allow Screen Recording for it in System Settings; try again once they have."},
      {Permission::kInput, "input", "Accessibility", "accessibility",
       "to use the mouse, keyboard and apps' controls",
       "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
       "Tessavant Computer Use is not allowed to use the mouse, keyboard and apps' controls yet. "
       "The user has been asked to allow Accessibility for it in System Settings; try again once "
       "they have."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    const Permission p = c.permission;
    EXPECT_EQ(p.raw(), c.raw);
    EXPECT_EQ(p.title(), c.title);
    EXPECT_EQ(p.symbol(), c.symbol);
    EXPECT_EQ(p.purpose(), c.purpose);
    EXPECT_EQ(p.pane(), c.pane);
    EXPECT_EQ(p.missing(), c.missing);
    EXPECT_EQ(Permission::from_raw(c.raw), p);
  }
  EXPECT_THAT(Permission::all(), ElementsAre(Permission::kScreen, Permission::kInput));
  EXPECT_EQ(Permission::from_raw("Screen"), std::nullopt);
  EXPECT_EQ(Permission::from_raw(""), std::nullopt);
}

// The stand-in over grants the test switches, with a main queue the test runs.
class PermissionsTest : public ::testing::Test {
 protected:
  testing::ManualQueue main_;
  Grants grants_;
  std::vector<std::set<Permission>> requested_at_prompt_;
  SimulatedPermissionService service_{
      main_, [this] { return grants_; },
      [this](const Call&) { requested_at_prompt_.push_back(permissions_.requested()); }};
  Permissions permissions_{service_, main_};

  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Call& call : service_.calls()) out.push_back(call.name);
    return out;
  }
};

TEST_F(PermissionsTest, InputNeedsBothAnswersAndReadsTheTrustOnlyAfterPosting) {
  struct Case {
    std::string_view name;
    Grants grants;
    bool granted;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"trust without posting", {false, false, true}, false, {"post_event_preflight"}},
      {"posting without trust",
       {false, true, false},
       false,
       {"post_event_preflight", "accessibility_trusted"}},
      {"both", {false, true, true}, true, {"post_event_preflight", "accessibility_trusted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grants_ = c.grants;
    const size_t before = service_.calls().size();
    EXPECT_EQ(Permission(Permission::kInput).granted(service_), c.granted);
    const std::vector<std::string> all = names();
    EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()), c.calls);
  }
  grants_ = {true, false, false};
  EXPECT_TRUE(Permission(Permission::kScreen).granted(service_));
}

TEST_F(PermissionsTest, RequestPromptsThenOpensThePageOnlyIfStillNeeded) {
  permissions_.request(Permission::kInput);
  EXPECT_THAT(service_.prompts(), ElementsAre(Call{"request_post_event", ""},
                                              Call{"accessibility_trusted_with_prompt", ""}));
  ASSERT_FALSE(requested_at_prompt_.empty());
  EXPECT_EQ(requested_at_prompt_.front(), std::set<Permission>{Permission::kInput});

  main_.advance(0.29);
  EXPECT_EQ(service_.prompts().size(), 2u);
  main_.advance(0.01);
  EXPECT_THAT(
      service_.prompts(),
      ElementsAre(Call{"request_post_event", ""}, Call{"accessibility_trusted_with_prompt", ""},
                  Call{"open_url", Permission(Permission::kInput).pane()}));
  main_.advance(10);
  EXPECT_EQ(service_.prompts().size(), 3u);
}

TEST_F(PermissionsTest, RequestOpensNoPageWhenGrantedMeanwhileOrInactive) {
  permissions_.request(Permission::kScreen);
  EXPECT_THAT(service_.prompts(), ElementsAre(Call{"request_screen", ""}));
  main_.advance(0.2);
  grants_.screen = true;
  main_.advance(0.2);
  EXPECT_EQ(service_.prompts().size(), 1u);

  grants_.screen = false;
  service_.set_active(false);
  permissions_.request(Permission::kScreen);
  main_.advance(1);
  EXPECT_THAT(service_.prompts(),
              ElementsAre(Call{"request_screen", ""}, Call{"request_screen", ""}));
  EXPECT_EQ(permissions_.requested(), std::set<Permission>{Permission::kScreen});
}

}  // namespace permission_test_local
}  // namespace
}  // namespace tessavant::computer_use
