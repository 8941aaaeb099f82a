#include "main/simulated/fixture.h"

#include <stdio.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "main/linux/system_process.h"
#include "main/tests/manual_queue.h"
#include "main/tests/temp_dir.h"

namespace tessavant::computer_use {
namespace {
namespace fixture_test_local {

using nlohmann::json;
using ::testing::ElementsAre;

class FixtureTest : public ::testing::Test {
 protected:
  std::unique_ptr<Simulation> load(const json& fixture) {
    testing::write_file(path_, fixture.dump());
    auto loaded = Simulation::load_file(path_, main_);
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    return loaded.ok() ? std::move(loaded).value() : nullptr;
  }

  std::vector<json> journal() {
    std::vector<json> entries;
    std::istringstream lines(testing::read_file(dir_.path("journal")));
    for (std::string line; std::getline(lines, line);) entries.push_back(json::parse(line));
    return entries;
  }

  testing::ManualQueue main_;
  testing::TempDir dir_;
  const std::string path_ = dir_.path("desktop.json");
};

TEST_F(FixtureTest, EverySectionReachesItsFacility) {
  auto machine = load(json::parse(R"({
    "journal": "journal",
    "permissions": "grants.json",
    "process": {"executable": "/bin/app", "disclaim": "fails"},
    "code": {"self": {"team": "T1"}, "signatures": {"/usr/bin/x": {"team": "T1",
             "identifier": "com.example.x"}}},
    "apps": [{"pid": 100, "name": "Finder"},
             {"pid": 300, "bundleIdentifier": "com.example.tray", "policy": "accessory"}],
    "frontmost": 100,
    "displays": [{"id": 1, "frame": {"x": 0, "y": 0, "width": 800, "height": 600},
                  "visible": {"x": 0, "y": 25, "width": 800, "height": 575}},
                 {"id": 2, "frame": {"x": 800, "y": 0, "width": 10, "height": 10}}],
    "windows": [{"number": 8131, "pid": 100, "bounds": {"x": 1, "y": 2, "width": 3, "height": 4},
                 "layer": 3, "onScreen": false, "colour": [224, 32, 32]},
                {"number": 9001, "pid": 300, "bounds": {"x": 5, "y": 6, "width": 7, "height": 8}}],
    "pointer": {"x": 10, "y": 12.5},
    "open": {"command": "open.sh"}
  })"));
  ASSERT_TRUE(machine);

  const Desktop::State state = machine->desktop().snapshot();
  ASSERT_EQ(state.applications.size(), 2u);
  EXPECT_EQ(state.applications[0].name, "Finder");
  EXPECT_EQ(state.applications[0].bundle_identifier, std::nullopt);
  EXPECT_EQ(state.applications[0].policy, Desktop::Policy::kRegular);
  EXPECT_EQ(state.applications[1].name, std::nullopt);
  EXPECT_EQ(state.applications[1].policy, Desktop::Policy::kAccessory);
  EXPECT_EQ(state.frontmost, 100);
  ASSERT_EQ(state.displays.size(), 2u);
  EXPECT_EQ(state.displays[0].visible_frame, (Rect{0, 25, 800, 575}));
  EXPECT_EQ(state.displays[1].visible_frame, (Rect{800, 0, 10, 10}));
  ASSERT_EQ(state.windows.size(), 2u);
  EXPECT_EQ(state.windows[0].bounds, (Rect{1, 2, 3, 4}));
  EXPECT_EQ(state.windows[0].layer, 3);
  EXPECT_FALSE(state.windows[0].on_screen);
  EXPECT_EQ(state.windows[0].colour, (Desktop::Colour{224, 32, 32}));
  EXPECT_EQ(state.windows[1].layer, 0);
  EXPECT_TRUE(state.windows[1].on_screen);
  EXPECT_EQ(state.pointer, (Point{10, 12.5}));

  EXPECT_EQ(machine->process().executable_path(), "/bin/app");
  posix_spawnattr_t attributes;
  EXPECT_EQ(machine->process().find_disclaim()(&attributes, 1), 1);
  EXPECT_EQ(std::get<std::string>(machine->signing().own_signing_information()->team), "T1");

  // The grants file is read at every preflight; prompts go to the journal.
  EXPECT_FALSE(machine->permissions().screen_preflight());
  testing::write_file(dir_.path("grants.json"), R"({"screen":true,"postEvent":1})");
  EXPECT_TRUE(machine->permissions().screen_preflight());
  EXPECT_FALSE(machine->permissions().post_event_preflight());
  machine->permissions().request_screen();
  machine->permissions().open_url("x-apple.systempreferences:a");
  char arg0[] = "prog", arg1[] = "--serve";
  char* argv[] = {arg0, arg1};
  machine->record_start(2, argv);
  machine->guide_host().set_activation_policy(GuideHost::ActivationPolicy::kAccessory);
  EXPECT_THAT(journal(),
              ElementsAre(json{{"what", "prompt"}, {"call", "request_screen"}},
                          json{{"what", "open-url"}, {"url", "x-apple.systempreferences:a"}},
                          json{{"what", "start"}, {"pid", getpid()}, {"argv", {"prog", "--serve"}}},
                          json{{"what", "policy"}, {"policy", "accessory"}}));
  EXPECT_EQ(machine->open_command(), dir_.path("open.sh"));
}

TEST_F(FixtureTest, ProcessAndCodeSections) {
  struct Case {
    std::string_view name;
    json process;
    std::optional<std::string> executable;
    int disclaimed;  // -1: no function
  };
  const std::string self = *linux_os::read_link("/proc/self/exe");
  const Case cases[] = {
      {"absent", nullptr, self, 0},
      {"null executable", json{{"executable", nullptr}}, std::nullopt, 0},
      {"missing", json{{"disclaim", "missing"}}, self, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto machine = load(json{{"journal", "journal"}, {"process", c.process}});
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->process().executable_path(), c.executable);
    const DisclaimFunction disclaim = machine->process().find_disclaim();
    posix_spawnattr_t attributes;
    EXPECT_EQ(disclaim ? disclaim(&attributes, 1) : -1, c.disclaimed);
  }
  EXPECT_EQ(journal(), std::vector<json>(2, json{{"what", "disclaim"}}));

  auto machine = load(json{{"code", {{"self", {{"team", 5}}}}}});
  ASSERT_TRUE(machine);
  EXPECT_TRUE(
      std::holds_alternative<NotAString>(machine->signing().own_signing_information()->team));
  machine = load(json{{"code", {{"self", json::object()}}}});
  ASSERT_TRUE(machine);
  EXPECT_TRUE(
      std::holds_alternative<std::monostate>(machine->signing().own_signing_information()->team));
}

TEST_F(FixtureTest, AnEmptyMachineGrantsNothingAndSignsNothing) {
  auto loaded = Simulation::load_file(std::nullopt, main_);
  ASSERT_TRUE(loaded.ok());
  Simulation& machine = **loaded;
  EXPECT_FALSE(machine.permissions().screen_preflight());
  EXPECT_FALSE(machine.permissions().post_event_preflight());
  EXPECT_FALSE(machine.permissions().accessibility_trusted());
  EXPECT_EQ(machine.signing().own_signing_information(), std::nullopt);
  EXPECT_TRUE(machine.desktop().snapshot().displays.empty());
  EXPECT_TRUE(machine.desktop().snapshot().applications.empty());
  EXPECT_TRUE(machine.process().find_disclaim());
  EXPECT_EQ(machine.open_command(), "/usr/bin/open");
}

TEST_F(FixtureTest, BadFixturesAreDescribed) {
  struct Case {
    std::string_view text;
    std::string error;
  };
  const Case cases[] = {
      {"{", "it is not JSON."},
      {"[]", "it is not a JSON object."},
      {R"({"process":{"disclaim":"maybe"}})",
       R"("process.disclaim" is not "present", "missing" or "fails".)"},
      {R"({"apps":[{"name":"Finder"}]})", R"("apps[0].pid" is missing.)"},
      {R"({"apps":[{"pid":1,"policy":"hidden"}]})",
       R"("apps[0].policy" is not "regular", "accessory" or "prohibited".)"},
      {R"({"windows":[{"number":1,"pid":1,"bounds":{"x":0,"y":0,"width":1,"height":1},)"
       R"("colour":[1,2,300]}]})",
       R"("windows[0].colour[2]" is not from 0 to 255.)"},
      {R"({"displays":[{"id":1}]})", R"("displays[0].frame" is missing.)"},
      {R"({"windows":[{"number":1,"pid":1,"bounds":{"x":0,"y":0,"width":1,"height":1},)"
       R"("ax":{"children":[{"value":[1]}]}}]})",
       R"("windows[0].ax.children[0].value" is not a text, a number or a boolean.)"},
      {R"({"apps":[{"pid":1,"menubar":{"children":[{}],"visibleRows":[1]}}]})",
       R"("apps[0].menubar.visibleRows[0]" is not the index of a child.)"},
      {R"({"code":{"signatures":{"/bin/x":{"team":"T"}}}})",
       R"("code.signatures./bin/x.identifier" is missing.)"},
      {R"({"open":{"command":3}})", R"("open.command" is not a string.)"},
      {R"({"journal":"no/such/folder/journal"})",
       R"("journal" cannot be opened: No such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::write_file(path_, c.text);
    auto loaded = Simulation::load_file(path_, main_);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "The simulated desktop " + path_ + " cannot be used: " + c.error);
  }
  auto missing = Simulation::load_file(dir_.path("none.json"), main_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "The simulated desktop " + dir_.path("none.json") +
                                 " cannot be used: it cannot be read.");
}

}  // namespace fixture_test_local
}  // namespace
}  // namespace tessavant::computer_use
