#include "main/accessibility/apps.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main/tests/ax_machine.h"

namespace tessavant::computer_use {
namespace {
namespace apps_test_local {

using nlohmann::json;
using testing::AxMachine;

json listed(const json& sections) {
  AxMachine machine(sections);
  return to_json(apps(machine.ax, machine.workspace));
}

const json kApps = json::parse(R"([
  {"pid": 100, "name": "Finder"},
  {"pid": 300, "name": "Tray", "policy": "accessory"},
  {"pid": 350, "name": "Daemon", "policy": "prohibited"},
  {"pid": 412, "name": "Notes"},
  {"pid": 500}
])");

const json kWindows = json::parse(R"([
  {"number": 1, "pid": 300, "bounds": {"x": 0, "y": 0, "width": 10, "height": 10}},
  {"number": 2, "pid": 350, "bounds": {"x": 0, "y": 0, "width": 10, "height": 10}},
  {"number": 8131, "pid": 412, "bounds": {"x": 100, "y": 100, "width": 400, "height": 300},
   "ax": {"title": "Notes"}},
  {"number": 8132, "pid": 412, "bounds": {"x": 5, "y": 6, "width": 7, "height": 8}}
])");

TEST(Apps, RegularApplicationsAndTheirWindows) {
  EXPECT_EQ(listed({{"apps", kApps}, {"windows", kWindows}, {"frontmost", 412}}), json::parse(R"([
    {"frontmost": false, "name": "Finder", "pid": 100, "windows": []},
    {"frontmost": true, "name": "Notes", "pid": 412, "windows": [
      {"title": "", "x": 5, "y": 6, "width": 7, "height": 8},
      {"title": "Notes", "x": 100, "y": 100, "width": 400, "height": 300}]},
    {"frontmost": false, "name": "", "pid": 500, "windows": []}])"));
}

TEST(Apps, FrontmostOnlyWhenThereIsOne) {
  for (const json& front : {json(nullptr), json(300), json(999)}) {
    SCOPED_TRACE(front.dump());
    for (const json& app : listed({{"apps", kApps}, {"frontmost", front}}))
      EXPECT_FALSE(app["frontmost"].get<bool>()) << app;
  }
}

TEST(Apps, AWindowThatDoesNotAnswer) {
  AxMachine machine(json::parse(R"({
    "apps": [{"pid": 412, "name": "Notes"}],
    "windows": [{"number": 8131, "pid": 412, "bounds": {"x": 1, "y": 2, "width": 3, "height": 4},
                 "ax": {"title": "Notes", "answers": false}}]})"));
  EXPECT_EQ(to_json(apps(machine.ax, machine.workspace)), json::parse(R"([
    {"frontmost": false, "name": "Notes", "pid": 412, "windows": [
      {"title": "", "x": 0, "y": 0, "width": 0, "height": 0}]}])"));
  // Three reads, each waiting the timeout set on the application.
  EXPECT_EQ(machine.clock.sleeps(), (std::vector<double>{1.5, 1.5, 1.5}));
}

TEST(Apps, TitlesOfAnotherKindAreEmpty) {
  EXPECT_EQ(listed(json::parse(R"({
    "apps": [{"pid": 412, "name": "Notes"}],
    "windows": [{"number": 8131, "pid": 412, "bounds": {"x": 1, "y": 2, "width": 3, "height": 4},
                 "ax": {"title": 12}}]})"))[0]["windows"][0]["title"],
            "");
}

}  // namespace apps_test_local
}  // namespace
}  // namespace tessavant::computer_use
