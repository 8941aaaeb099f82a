#include "main/tests/ax_machine.h"

#include <gtest/gtest.h>

namespace tessavant::computer_use::testing {

using nlohmann::json;

Desktop::State desktop_state(const json& sections) {
  auto line = JsonLine::parse(sections.dump());
  EXPECT_TRUE(line.ok());
  if (!line.ok()) return {};
  auto state = Desktop::parse(*line->object());
  EXPECT_TRUE(state.ok()) << state.error();
  return state.ok() ? std::move(state).value() : Desktop::State{};
}

json notes(json window) {
  if (!window.contains("title")) window["title"] = "Notes";
  return {{"apps", {{{"pid", 412}, {"name", "Notes"}}}},
          {"frontmost", 412},
          {"windows",
           {{{"number", 8131},
             {"pid", 412},
             {"bounds", {{"x", 100}, {"y", 100}, {"width", 400}, {"height", 300}}},
             {"ax", window}}}}};
}

}  // namespace tessavant::computer_use::testing
