#include "main/app.h"

#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "main/caller.h"
#include "main/linux/system_process.h"
#include "main/simulated/permission_service.h"
#include "main/simulated/signing.h"
#include "main/tests/connection.h"
#include "main/tests/manual_queue.h"
#include "main/tests/recorders.h"

namespace tessavant::computer_use {
namespace {
namespace app_test_local {

using nlohmann::json;
using ::testing::ElementsAre;

class AppTest : public ::testing::Test {
 protected:
  // An App over the test's doubles, its peer signed as `peer_identifier` by the app's own team.
  std::unique_ptr<App> make(bool serving, std::string peer_identifier) {
    signing_ = std::make_unique<SimulatedSigning>(SigningConfiguration{
        SigningInformation{std::string("ABCDE12345")},
        {{*linux_os::read_link("/proc/self/exe"), {"ABCDE12345", std::move(peer_identifier)}}}});
    return std::make_unique<App>(
        serving, App::Parts{main_, permissions_, *signing_, peer_.descriptors(),
                            [this](int status) { exits_.push_back(status); },
                            [this](App&) {
                              auto guide = std::make_unique<testing::RecordingGuide>(main_);
                              guide_ = guide.get();
                              return guide;
                            },
                            [](App&) { return std::make_unique<testing::RecordingWorkers>(); }});
  }

  testing::ManualQueue main_;
  SimulatedPermissionService permissions_{main_, [] { return Grants{}; }};
  std::unique_ptr<SimulatedSigning> signing_;
  testing::Connection peer_;
  std::vector<int> exits_;
  testing::RecordingGuide* guide_ = nullptr;
};

TEST_F(AppTest, ARefusedPeerGetsOneLineAndNothingIsRead) {
  auto app = make(true, "com.example.other");
  const std::string line = "{\"id\":1,\"type\":\"access\"}\n";
  peer_.send(line);
  app->did_finish_launching();
  EXPECT_EQ(peer_.error_output(), "Tessavant Computer Use serves only Tessavant.\n");
  EXPECT_THAT(exits_, ElementsAre(1));
  char waiting[64];
  EXPECT_EQ(recv(peer_.descriptors().input, waiting, sizeof waiting, MSG_DONTWAIT),
            static_cast<ssize_t>(line.size()));
}

TEST_F(AppTest, AnAcceptedPeerIsServedUntilItsInputEnds) {
  auto app = make(true, std::string(Caller::desktop_bundle_id()));
  app->did_finish_launching();
  EXPECT_TRUE(exits_.empty());
  peer_.send("{\"id\":1,\"type\":\"access\"}\n");
  EXPECT_EQ(peer_.reply(), json::parse(R"({"id":1,"ok":true,"input":false,"screen":false})"));
  peer_.end_input();
  main_.run_until([&] { return main_.terminated(); });
  EXPECT_EQ(peer_.error_output(), "");
}

TEST_F(AppTest, WithoutServingShowsTheGuideThatEndsTheApp) {
  auto app = make(false, std::string(Caller::desktop_bundle_id()));
  app->did_finish_launching();
  EXPECT_THAT(guide_->calls, ElementsAre("show(true)"));
  EXPECT_TRUE(exits_.empty());
}

}  // namespace app_test_local
}  // namespace
}  // namespace tessavant::computer_use
