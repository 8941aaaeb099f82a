// Real workbooks through their source: written, read, written into a fresh workbook through the
// model's writers and written again, the same bytes; and the same once more on a replica that
// imported the fresh workbook's snapshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/result_matchers.h"
#include "engine/sheet_reconcile.h"
#include "engine/sheet_source.h"
#include "engine/tests/corpus.h"
#include "engine/tests/sheet_fixtures.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/event/diff_event.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::sheet {
namespace {
namespace sheet_source_real_test_local {

using quom::QuomValue;
using quom::api::QuomMap;
using quom::api::QuomMovableList;
using quom::testing::IsOk;

constexpr std::string_view kOriginal = "household & sales.xlsx";

QuomMovableList sheets_of(const quom::QuomDoc& doc) {
  return QuomMovableList(*doc.try_get_movable_list("sheets"));
}

void commit(const quom::QuomDoc& doc) {
  quom::CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
}

// The first 10,000 observations of a public health-insurance study, one row each, under a bold
// header of the variable names: 100,010 cells.
void write_study(const QuomMap& sheet) {
  const std::filesystem::path path = std::filesystem::path(corpus::dir()) / "randhie-10000.csv";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::string line;
  uint32_t row = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string field;
    uint32_t column = 0;
    while (std::getline(fields, field, ',')) {
      Cell cell;
      cell.source = field;
      cell.text = row == 0;
      cell.style.bold = row == 0;
      // The logarithms to two decimals, the counts as they are.
      if (row > 0 && (column == 1 || column == 3 || column == 4)) cell.style.number_format = "0.00";
      ASSERT_THAT(set(sheet, row, column, cell), IsOk());
      ++column;
    }
    ASSERT_EQ(column, 10u) << "row " << row;
    ++row;
  }
  ASSERT_EQ(row, 10001u);
  for (uint32_t column = 0; column < 10; ++column) {
    ASSERT_THAT(resize(sheet, column, 64 + column * 8.125f), IsOk());
  }
}

// The document that the parsed sheets of `text` give, written through insert, set and resize
// (with each written id stored, as the reconciliation stores it).
void write_parsed(const quom::QuomDoc& doc, std::string_view text) {
  auto root = xml::parse(text);
  ASSERT_THAT(root, IsOk());
  xml::IdSet seen;
  ASSERT_THAT(xml::validate_ids(*root, seen), IsOk());
  auto parsed = parse(*root);
  ASSERT_THAT(parsed, IsOk());
  for (size_t i = 0; i < parsed->size(); ++i) {
    const ParsedSheet& p = parsed->at(i);
    auto map = insert(sheets_of(doc), i, p.name);
    ASSERT_THAT(map, IsOk());
    if (p.id) {
      ASSERT_THAT(map->insert("id", QuomValue(*p.id)), IsOk());
    }
    for (const auto& [address, cell] : p.cells) {
      ASSERT_THAT(set(*map, address.row, address.column, cell), IsOk());
    }
    for (const auto& [column, width] : p.widths) ASSERT_THAT(resize(*map, column, width), IsOk());
  }
  commit(doc);
}

void expect_round_trip(const quom::QuomDoc& doc, size_t cells) {
  const std::string text = source(doc, kOriginal);
  size_t written_cells = 0;
  for (size_t at = 0; (at = text.find("<cell ", at)) != std::string::npos; ++at) ++written_cells;
  EXPECT_EQ(written_cells, cells);

  quom::QuomDoc fresh;
  fresh.inner()->peer->store(2);
  fresh.start_auto_commit();
  write_parsed(fresh, text);
  const std::string again = source(fresh, kOriginal);
  EXPECT_EQ(again.size(), text.size());
  EXPECT_TRUE(again == text);

  auto snapshot = fresh.export_(quom::ExportMode::Snapshot{});
  ASSERT_THAT(snapshot, IsOk());
  quom::QuomDoc replica;
  replica.inner()->peer->store(3);
  ASSERT_THAT(replica.import_with_history_mode(*snapshot, quom::InternalString(), false), IsOk());
  EXPECT_TRUE(source(replica, kOriginal) == text);
}

TEST(SheetSourceReal, BudgetAndSalesWorkbooksRoundTrip) {
  quom::QuomDoc doc;
  doc.inner()->peer->store(1);
  doc.start_auto_commit();
  const std::vector<sheet_fixtures::FixtureCell> household = sheet_fixtures::budget();
  const std::vector<sheet_fixtures::FixtureCell> sold = sheet_fixtures::sales();
  const QuomMap budget = insert(sheets_of(doc), 0, "Budget").value();
  const QuomMap sales = insert(sheets_of(doc), 1, "Sales").value();
  ASSERT_THAT(sales.insert("id", QuomValue("sales-2026")), IsOk());
  sheet_fixtures::write_fixture(budget, household);
  sheet_fixtures::write_fixture(sales, sold);
  ASSERT_THAT(resize(budget, 0, 140), IsOk());
  ASSERT_THAT(resize(sales, 5, 110.5f), IsOk());
  commit(doc);
  expect_round_trip(doc, household.size() + sold.size());
}

TEST(SheetSourceReal, TenThousandRowStudyRoundTrips) {
  quom::QuomDoc doc;
  doc.inner()->peer->store(1);
  doc.start_auto_commit();
  write_study(insert(sheets_of(doc), 0, "RAND HIE").value());
  commit(doc);
  expect_round_trip(doc, 100010);
}

// Two replicas of the study with a budget sheet beside it: A reconciles a source in which the
// two sheets are swapped and one cell changed while B sets another cell; after the exchange both
// hold both edits, and A's commit holds one move and the changed cell's key only.
TEST(SheetSourceReal, ReconciledEditsMergeWithConcurrentOnes) {
  quom::QuomDoc a;
  a.inner()->peer->store(1);
  a.start_auto_commit();
  write_study(insert(sheets_of(a), 0, "RAND HIE").value());
  sheet_fixtures::write_fixture(insert(sheets_of(a), 1, "Budget").value(),
                                sheet_fixtures::budget());
  commit(a);
  quom::QuomDoc b = a.fork().value();
  b.inner()->peer->store(2);
  b.start_auto_commit();
  const std::vector<Sheet> before = read(a);

  // The source with the sheets swapped and B2 of the study changed.
  const std::string text = source(a, std::nullopt);
  const size_t budget_at = text.find("<sheet id=\"", text.find("</sheet>"));
  const size_t end = text.rfind("</workbook>");
  std::string edited = "<workbook>\n" + text.substr(budget_at, end - budget_at) +
                       text.substr(11, budget_at - 11) + "</workbook>";
  const std::string b2 = ">4.61512</cell>";
  const size_t b2_at = edited.find("<cell address=\"B2\"");
  ASSERT_NE(b2_at, std::string::npos);
  edited.replace(edited.find(b2, b2_at), b2.size(), ">4.7</cell>");

  std::vector<std::pair<quom::ContainerID, std::string>> changes;
  quom::Subscription events = a.subscribe_root([&](const quom::DiffEvent& e) {
    for (const quom::ContainerDiff* d : e.events)
      changes.emplace_back(d->id, debug_string(d->diff));
  });
  const quom::Counter counter = a.oplog_vv().get(1);
  auto root = xml::parse(edited);
  ASSERT_THAT(root, IsOk());
  ASSERT_THAT(reconcile(a, *root), IsOk());
  commit(a);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].first, sheets_of(a).handler().id());
  // The list's diff puts the budget sheet's own container at the front: it was moved, not made
  // anew; and the commit is two operations, the move and the cell's source.
  EXPECT_NE(changes[0].second.find(quom::to_string(before[1].map.id())), std::string::npos)
      << changes[0].second;
  EXPECT_EQ(a.oplog_vv().get(1) - counter, 2u);
  EXPECT_EQ(changes[1].first, child(before[0].map, "cells")->id());
  EXPECT_NE(changes[1].second.find("B2:source"), std::string::npos) << changes[1].second;
  EXPECT_EQ(changes[1].second.find("B3:"), std::string::npos);

  Cell c3;
  c3.source = "9";
  ASSERT_THAT(set(read(b)[0].map, 2, 2, c3), IsOk());
  commit(b);
  auto to_b = a.export_(quom::ExportMode::Updates{b.oplog_vv()});
  auto to_a = b.export_(quom::ExportMode::Updates{a.oplog_vv()});
  ASSERT_THAT(to_b, IsOk());
  ASSERT_THAT(to_a, IsOk());
  ASSERT_THAT(b.import_with_history_mode(*to_b, quom::InternalString(), false), IsOk());
  ASSERT_THAT(a.import_with_history_mode(*to_a, quom::InternalString(), false), IsOk());

  const std::string merged = source(a, std::nullopt);
  EXPECT_TRUE(merged == source(b, std::nullopt));
  const std::vector<Sheet> sheets = read(a);
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].name, "Budget");
  EXPECT_EQ(sheets[0].map.id(), before[1].map.id());
  EXPECT_EQ(sheets[1].map.id(), before[0].map.id());
  EXPECT_EQ(sheets[1].cells.at({1, 1}).source, "4.7");
  EXPECT_EQ(sheets[1].cells.at({2, 2}).source, "9");
}

}  // namespace sheet_source_real_test_local
}  // namespace
}  // namespace tessavant::engine::sheet
