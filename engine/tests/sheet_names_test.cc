// The names sheets go by: the stored ones where they keep the source's rule, deterministic good
// ones where editors stored names that repeat or break it, the same on every replica, so that
// every state two editors can reach saves and loads again.
#include "engine/sheet_names.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/document.h"
#include "engine/sheet.h"
#include "engine/sheet_source.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::sheet {
namespace {
namespace sheet_names_test_local {

using quom::api::QuomMovableList;

TEST(SheetNames, KeepsGoodNamesAndGivesTheOthersUniqueOnes) {
  struct Case {
    std::string_view name;
    std::vector<std::string> stored;
    std::vector<std::string> names;
  };
  const std::string forty(40, 'n');
  const std::string thirty_one(31, 'n');
  // 29 letters and one of three bytes: 30 scalar values.
  const std::string accented = std::string(29, 'e') + "\xe2\x82\xac";
  const Case kCases[] = {
      {"good names", {"Budget", "Sales", " Q1 "}, {"Budget", "Sales", " Q1 "}},
      {"a repeat", {"Sheet2", "Sheet2"}, {"Sheet2", "Sheet2 (2)"}},
      {"a repeat but for case", {"Data", "DATA", "data"}, {"Data", "DATA (2)", "data (3)"}},
      {"a repeat but for white space", {"Q1", " q1 "}, {"Q1", "q1 (2)"}},
      {"the suffix a later sheet holds", {"A", "A", "A (2)"}, {"A", "A (3)", "A (2)"}},
      {"too long", {forty}, {thirty_one}},
      {"too long and repeated", {thirty_one, forty}, {thirty_one, std::string(27, 'n') + " (2)"}},
      {"forbidden characters", {"Q1/Q2", "[a]:*?\\"}, {"Q1_Q2", "_a_____"}},
      {"empty and blank", {"", "  ", "Sheet"}, {"Sheet (2)", "Sheet (3)", "Sheet"}},
      {"not UTF-8", {"a\xff"}, {"a\xef\xbf\xbd"}},
      {"cut within scalar values", {accented + "xx"}, {accented + "x"}},
      {"cut before the suffix keeps no blank",
       {"Sheet2", "Sheet2" + std::string(30, ' ') + "x"},
       {"Sheet2", "Sheet2 (2)"}},
      {"lower-casing that lengthens", {"\xc4\xb0", "i\xcc\x87"}, {"\xc4\xb0", "i\xcc\x87 (2)"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> names =
        unique_names(std::vector<std::string_view>(c.stored.begin(), c.stored.end()));
    EXPECT_EQ(names, c.names);
    std::set<std::u16string> seen;
    for (const std::string& name : names) {
      EXPECT_TRUE(is_good_name(trimmed(name))) << name;
      EXPECT_TRUE(seen.insert(lower_case(trimmed(name))).second) << name;
    }
  }
}

void commit(const quom::QuomDoc& doc) {
  quom::CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
}

std::vector<std::string> names_of(const Document& document) {
  std::vector<std::string> out;
  for (const Sheet& s : read(document.doc())) out.push_back(s.name);
  return out;
}

// Two replicas of one workbook each add a sheet "Sheet2" while apart, and a third stores a name
// that differs only in case: merged in either order they show the same names, the source of
// either saves, and the saved file loads with those names.
TEST(SheetNames, ReplicasApartConvergeOnNamesThatSave) {
  const Document a = Document::new_(Kind::Sheet);
  a.doc().inner()->peer->store(1);
  const auto snapshot = a.doc().export_(quom::ExportMode::Snapshot{});
  ASSERT_TRUE(snapshot.ok());
  std::vector<Document> replicas;
  for (uint64_t peer : {2, 3}) {
    quom::QuomDoc doc;
    doc.inner()->peer->store(peer);
    ASSERT_TRUE(doc.import_with_history_mode(*snapshot, quom::InternalString(), false).ok());
    doc.start_auto_commit();
    replicas.emplace_back(std::move(doc), Kind::Sheet);
  }
  const auto add = [](const Document& d, std::string_view name) {
    QuomMovableList sheets(*d.doc().try_get_movable_list("sheets"));
    ASSERT_TRUE(insert(sheets, sheets.len(), name).ok());
    commit(d.doc());
  };
  add(a, "SHEET2");
  add(replicas[0], "Sheet2");
  add(replicas[1], "Sheet2");
  std::vector<const Document*> all = {&a, &replicas[0], &replicas[1]};
  // Every replica takes every other's updates, in its own order.
  for (const Document* to : all) {
    for (const Document* from : all) {
      if (to == from) continue;
      const auto updates = from->doc().export_(quom::ExportMode::Updates{to->doc().oplog_vv()});
      ASSERT_TRUE(updates.ok());
      ASSERT_TRUE(to->doc().import_with_history_mode(*updates, quom::InternalString(), false).ok());
    }
  }
  // The first of the three in the merged order keeps its name, the others follow it.
  const std::vector<std::string> names = names_of(a);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "Sheet1");
  EXPECT_EQ(lower_case(names[1]), u"sheet2");
  EXPECT_EQ(lower_case(names[2]), u"sheet2 (2)");
  EXPECT_EQ(lower_case(names[3]), u"sheet2 (3)");
  for (const Document* replica : all) {
    EXPECT_EQ(names_of(*replica), names);
    EXPECT_EQ(source(replica->doc(), std::nullopt), source(a.doc(), std::nullopt));
    auto saved = replica->save();
    ASSERT_TRUE(saved.ok()) << document::to_string(saved.error());
    auto loaded = Document::load(*saved);
    ASSERT_TRUE(loaded.ok()) << document::to_string(loaded.error());
    EXPECT_EQ(names_of(*loaded), names);
  }
}

}  // namespace sheet_names_test_local
}  // namespace
}  // namespace tessavant::engine::sheet
