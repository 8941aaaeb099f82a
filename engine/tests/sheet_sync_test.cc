// A real workbook's contents written through the model, carried to a second replica as a
// snapshot, edited on both at once and merged; then every cell shown as the fixture states.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/sheet.h"
#include "engine/sheet_display.h"
#include "engine/tests/sheet_fixtures.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::sheet {
namespace {
namespace sheet_sync_test_local {

using quom::api::QuomMap;
using quom::api::QuomMovableList;
using sheet_fixtures::budget;
using sheet_fixtures::cell_of;
using sheet_fixtures::FixtureCell;
using sheet_fixtures::sales;
using sheet_fixtures::write_fixture;

// What a reading shows, with the sheet's container id in place of its replica's handle.
struct PlainSheet {
  quom::ContainerID container;
  std::string id, name;
  CellMap cells;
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
