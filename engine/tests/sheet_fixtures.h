// Real workbook contents for the workbook tests: a month of a household budget and 1,000 rows of
// sales, each cell with what it must show once the formula program has computed it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/sheet.h"

namespace tessavant::engine::sheet::sheet_fixtures {

// One cell of the fixture: what is typed, its flags and format, the value the formula program
// would return for it (none for text), and the text it must show.
struct FixtureCell {
  std::string address;
  std::string source;
  bool text = false;
  bool office_formula = false;
  bool bold = false;
  std::string format;
  std::optional<nlohmann::json> value;
  std::string shows;
};

Cell cell_of(const FixtureCell& f);

// A month of a household budget: items, planned and spent amounts, the share of the month's
// spending, and the totals.
std::vector<FixtureCell> budget();
// 1,000 rows of sales: date as text, region, units, unit price, discount and an Office formula
// for the line total.
std::vector<FixtureCell> sales();

// Writes every fixture cell into `sheet` with sheet::set.
void write_fixture(const quom::api::QuomMap& sheet, const std::vector<FixtureCell>& cells);

}  // namespace tessavant::engine::sheet::sheet_fixtures
