// Workbook contents shared by the workbook tests: a month of a household budget as a person
// would type it, with the values the formula program returns for it and the texts it shows.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/address.h"
#include "engine/sheet.h"

namespace tessavant::engine::sheet::sheet_fixture {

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

inline Cell cell_of(const FixtureCell& f) {
  Cell cell;
  cell.source = f.source;
  cell.text = f.text;
  cell.office_formula = f.office_formula;
  cell.style.bold = f.bold;
  cell.style.number_format = f.format;
  return cell;
}

// A month of a household budget: items, planned and spent amounts, the share of the month's
// spending, and the totals.
inline std::vector<FixtureCell> budget() {
  std::vector<FixtureCell> out = {
      {"A1", "Item", true, false, true, "", std::nullopt, "Item"},
      {"B1", "Budget", true, false, true, "", std::nullopt, "Budget"},
      {"C1", "Spent", true, false, true, "", std::nullopt, "Spent"},
      {"D1", "Share", true, false, true, "", std::nullopt, "Share"},
  };
  struct Item {
    const char* name;
    const char* budget;
    double budget_value;
    const char* spent;
    double spent_value;
  };
  const Item items[] = {
      {"Rent", "1450", 1450, "1450", 1450},      {"Groceries", "520", 520, "487.35", 487.35},
      {"Utilities", "180", 180, "193.8", 193.8}, {"Transport", "120", 120, "96.5", 96.5},
      {"Insurance", "95.5", 95.5, "95.5", 95.5}, {"Eating out", "150", 150, "212.4", 212.4},
  };
  // The shares the formula program returns for =C{r}/C$8, and how "0.00%" shows them.
  const double shares[] = {1450 / 2535.55, 487.35 / 2535.55, 193.8 / 2535.55,
                           96.5 / 2535.55, 95.5 / 2535.55,   212.4 / 2535.55};
  const char* share_texts[] = {"57.19%", "19.22%", "7.64%", "3.81%", "3.77%", "8.38%"};
  for (int i = 0; i < 6; ++i) {
    const std::string row = std::to_string(i + 2);
    const Item& item = items[i];
    out.push_back({"A" + row, item.name, true, false, false, "", std::nullopt, item.name});
    out.push_back({"B" + row, item.budget, false, false, false, "$0.00", item.budget_value, ""});
    out.push_back({"C" + row, item.spent, false, false, false, "$0.00", item.spent_value, ""});
    out.push_back(
        {"D" + row, "=C" + row + "/C$8", false, true, false, "0.00%", shares[i], share_texts[i]});
  }
  const char* money[] = {"$1450.00", "$520.00", "$180.00", "$120.00", "$95.50", "$150.00"};
  const char* spent[] = {"$1450.00", "$487.35", "$193.80", "$96.50", "$95.50", "$212.40"};
  for (int i = 0; i < 6; ++i) {
    out[4 + i * 4 + 1].shows = money[i];
    out[4 + i * 4 + 2].shows = spent[i];
  }
  out.push_back({"A8", "Total", true, false, true, "", std::nullopt, "Total"});
  out.push_back({"B8", "=SUM(B2:B7)", false, true, true, "$0.00", 2515.5, "$2515.50"});
  out.push_back({"C8", "=SUM(C2:C7)", false, true, true, "$0.00", 2535.55, "$2535.55"});
  out.push_back({"D8", "=C8/B8", false, false, true, "0%", 2535.55 / 2515.5, "101%"});
  out.push_back({"A10", "Left over", true, false, false, "", std::nullopt, "Left over"});
  out.push_back({"B10", "=B8-C8", false, false, false, "$0.00", 2515.5 - 2535.55, "$-20.05"});
  out.push_back({"C10", "=1/0", false, false, false, "", std::nullopt, "=1/0"});
  return out;
}

inline void write_fixture(const quom::api::QuomMap& sheet, const std::vector<FixtureCell>& cells) {
  for (const FixtureCell& f : cells) {
    const Address at = *Address::parse(f.address);
    ASSERT_TRUE(set(sheet, at.row, at.column, cell_of(f)).ok()) << f.address;
  }
}

}  // namespace tessavant::engine::sheet::sheet_fixture
