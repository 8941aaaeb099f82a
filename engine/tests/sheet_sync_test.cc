// A real workbook's contents written through the model, carried to a second replica as a
// snapshot, edited on both at once and merged; then every cell shown as the fixture states.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/sheet.h"
#include "engine/sheet_display.h"
#include "engine/tests/sheet_fixture.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::sheet {
namespace {
namespace sheet_sync_test_local {

using quom::api::QuomMap;
using quom::api::QuomMovableList;
using sheet_fixture::budget;
using sheet_fixture::cell_of;
using sheet_fixture::FixtureCell;
using sheet_fixture::write_fixture;

// What a reading shows, with the sheet's container id in place of its replica's handle.
struct PlainSheet {
  quom::ContainerID container;
  std::string id, name;
  std::map<Address, Cell> cells;
  std::map<uint32_t, float> widths;
  friend bool operator==(const PlainSheet&, const PlainSheet&) = default;
};

std::vector<PlainSheet> plain_read(const quom::QuomDoc& doc) {
  std::vector<PlainSheet> out;
  for (Sheet& s : read(doc)) {
    out.push_back(
        {s.map.id(), std::move(s.id), std::move(s.name), std::move(s.cells), std::move(s.widths)});
  }
  return out;
}

void commit(const quom::QuomDoc& doc) {
  quom::CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
}

QuomMovableList sheets_of(const quom::QuomDoc& doc) {
  return QuomMovableList(*doc.try_get_movable_list("sheets"));
}

// "$" and the amount with two decimals, as the C library rounds it: a writer apart from the
// engine's.
std::string dollars(double x) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "$%.2f", x);
  return buffer;
}

// 1,000 rows of sales: date as text, region, units, unit price, discount and an Office formula
// for the line total.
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

// Every fixture cell is stored as written and shows its text, and there is no other cell.
void expect_shown(const PlainSheet& sheet, const std::vector<FixtureCell>& cells) {
  EXPECT_EQ(sheet.cells.size(), cells.size());
  for (const FixtureCell& f : cells) {
    SCOPED_TRACE(f.address);
    const auto it = sheet.cells.find(*Address::parse(f.address));
    ASSERT_NE(it, sheet.cells.end());
    EXPECT_EQ(it->second, cell_of(f));
    if (f.value) {
      const Value value{*f.value, std::nullopt};
      EXPECT_EQ(display(it->second, &value), f.shows);
    } else {
      EXPECT_EQ(display(it->second, nullptr), f.shows);
    }
  }
}

TEST(SheetSync, AWorkbookTravelsAndMergesConcurrentEdits) {
  quom::QuomDoc a;
  a.inner()->peer->store(1);
  a.start_auto_commit();
  std::vector<FixtureCell> household = budget();
  const std::vector<FixtureCell> sold = sales();
  {
    const QuomMap first = insert(sheets_of(a), 0, "Budget").value();
    const QuomMap second = insert(sheets_of(a), 1, "Sales").value();
    write_fixture(first, household);
    write_fixture(second, sold);
    ASSERT_TRUE(resize(first, 0, 140).ok());
    ASSERT_TRUE(resize(second, 0, 96).ok());
    ASSERT_TRUE(resize(second, 5, 110.5f).ok());
  }
  commit(a);
  const auto snapshot = a.export_(quom::ExportMode::Snapshot{});
  ASSERT_TRUE(snapshot.ok());
  quom::QuomDoc b;
  b.inner()->peer->store(2);
  ASSERT_TRUE(b.import_with_history_mode(*snapshot, quom::InternalString(), false).ok());
  b.start_auto_commit();
  ASSERT_EQ(plain_read(a), plain_read(b));

  // One replica raises the rent budget; the other corrects the rent spent and widens column B.
  FixtureCell& rent_budget = household[5];
  FixtureCell& rent_spent = household[6];
  ASSERT_EQ(rent_budget.address, "B2");
  ASSERT_EQ(rent_spent.address, "C2");
  rent_budget = {"B2", "1500", false, false, false, "$0.00", 1500.0, "$1500.00"};
  rent_spent = {"C2", "1475.25", false, false, false, "$0.00", 1475.25, "$1475.25"};
  ASSERT_TRUE(set(read(a)[0].map, 1, 1, cell_of(rent_budget)).ok());
  ASSERT_TRUE(set(read(b)[0].map, 1, 2, cell_of(rent_spent)).ok());
  ASSERT_TRUE(resize(read(b)[0].map, 1, 120).ok());

  commit(a);
  commit(b);
  const auto to_b = a.export_(quom::ExportMode::Updates{b.oplog_vv()});
  const auto to_a = b.export_(quom::ExportMode::Updates{a.oplog_vv()});
  ASSERT_TRUE(to_b.ok() && to_a.ok());
  ASSERT_TRUE(b.import_with_history_mode(*to_b, quom::InternalString(), false).ok());
  ASSERT_TRUE(a.import_with_history_mode(*to_a, quom::InternalString(), false).ok());

  const std::vector<PlainSheet> merged = plain_read(a);
  ASSERT_EQ(merged, plain_read(b));
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].name, "Budget");
  EXPECT_EQ(merged[1].name, "Sales");
  EXPECT_EQ(merged[0].widths, (std::map<uint32_t, float>{{0, 140}, {1, 120}}));
  EXPECT_EQ(merged[1].widths, (std::map<uint32_t, float>{{0, 96}, {5, 110.5f}}));
  expect_shown(merged[0], household);
  expect_shown(merged[1], sold);
}

}  // namespace sheet_sync_test_local
}  // namespace
}  // namespace tessavant::engine::sheet
