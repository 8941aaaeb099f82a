#include "engine/tests/sheet_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tessavant::engine::sheet::sheet_fixtures {
namespace {
namespace sheet_fixtures_local {

// "$" and the amount with two decimals, as the C library rounds it: a writer apart from the
// engine's.
std::string dollars(double x) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "$%.2f", x);
  return buffer;
}

}  // namespace sheet_fixtures_local
}  // namespace

using sheet_fixtures_local::dollars;

Cell cell_of(const FixtureCell& f) {
  Cell cell;
  cell.source = f.source;
  cell.text = f.text;
  cell.office_formula = f.office_formula;
  cell.style.bold = f.bold;
  cell.style.number_format = f.format;
  return cell;
}

std::vector<FixtureCell> budget() {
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

std::vector<FixtureCell> sales() {
  std::vector<FixtureCell> out = {
      {"A1", "Date", true, false, true, "", std::nullopt, "Date"},
      {"B1", "Region", true, false, true, "", std::nullopt, "Region"},
      {"C1", "Units", true, false, true, "", std::nullopt, "Units"},
      {"D1", "Price", true, false, true, "", std::nullopt, "Price"},
      {"E1", "Discount", true, false, true, "", std::nullopt, "Discount"},
      {"F1", "Total", true, false, true, "", std::nullopt, "Total"},
  };
  const char* regions[] = {"North", "South", "East", "West"};
  const double discounts[] = {0, 0.05, 0.1, 0.125};
  const char* discount_texts[] = {"0%", "5%", "10%", "12%"};  // 12.5 goes to the even digit
  for (int i = 0; i < 1000; ++i) {
    const std::string row = std::to_string(i + 2);
    char date[16];
    std::snprintf(date, sizeof date, "2026-%02d-%02d", i % 12 + 1, i % 28 + 1);
    const int64_t units = 1 + (i * 37) % 250;
    const double price = 2.5 + (i % 40) * 1.25;
    const double discount = discounts[i % 4];
    const double total = static_cast<double>(units) * price * (1 - discount);
    const std::string price_source = nlohmann::json(price).dump();
    out.push_back({"A" + row, date, true, false, false, "", std::nullopt, date});
    out.push_back(
        {"B" + row, regions[i % 4], true, false, false, "", std::nullopt, regions[i % 4]});
    out.push_back(
        {"C" + row, std::to_string(units), false, false, false, "", units, std::to_string(units)});
    out.push_back({"D" + row, price_source, false, false, false, "$0.00", price, dollars(price)});
    out.push_back({"E" + row, nlohmann::json(discount).dump(), false, false, false, "0%", discount,
                   discount_texts[i % 4]});
    out.push_back({"F" + row, "=C" + row + "*D" + row + "*(1-E" + row + ")", false, true, false,
                   "$0.00", total, dollars(total)});
  }
  // A few rows stated outright.
  EXPECT_EQ(out[6 + 0].shows, "2026-01-01");
  EXPECT_EQ(out[6 + 5].shows, "$2.50");            // row 2: 1 unit at 2.5, no discount
  EXPECT_EQ(out[6 + 6 + 5].shows, "$135.38");      // row 3: 38 at 3.75 less 5%, 135.375
  EXPECT_EQ(out[6 + 6 * 3 + 4].shows, "12%");      // row 5: 12.5% goes to the even digit
  EXPECT_EQ(out[6 + 6 * 3 + 5].shows, "$612.50");  // row 5: 112 at 6.25 less 12.5%
  return out;
}

void write_fixture(const quom::api::QuomMap& sheet, const std::vector<FixtureCell>& cells) {
  for (const FixtureCell& f : cells) {
    const Address at = *Address::parse(f.address);
    ASSERT_TRUE(set(sheet, at.row, at.column, cell_of(f)).ok()) << f.address;
  }
}

}  // namespace tessavant::engine::sheet::sheet_fixtures
