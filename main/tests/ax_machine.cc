#include "main/tests/ax_machine.h"

#include <gtest/gtest.h>

#include <sstream>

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

AxMachine::AxMachine(const json& sections)
    : journal_file(std::move(Journal::open(folder.path("journal"))).value()),
      desktop(desktop_state(sections)) {}

AxElement AxMachine::window() {
  return std::get<std::vector<AxElement>>(*ax.copy(ax.application(412), "AXWindows")).at(0);
}

AxElement AxMachine::window_child(size_t index) {
  return std::get<std::vector<AxElement>>(*ax.copy(window(), "AXChildren")).at(index);
}

std::vector<json> AxMachine::journal() const {
  std::vector<json> entries;
  std::istringstream lines(read_file(folder.path("journal")));
  for (std::string line; std::getline(lines, line);) entries.push_back(json::parse(line));
  return entries;
}

Selection selection(std::string text, std::optional<std::string> prefix,
                    std::optional<std::string> suffix, std::optional<std::string> caret) {
  return Selection{std::move(text), std::move(prefix), std::move(suffix), std::move(caret)};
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
