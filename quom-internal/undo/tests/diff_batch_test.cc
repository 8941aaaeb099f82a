#include "quom-internal/undo/diff_batch.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quom-internal/undo/tests/undo_test_util.h"

namespace quom {
namespace {
namespace diff_batch_test_local {

using ::quom::testing::applied;
using ::quom::testing::text_diff;
using ::quom::testing::text_id;

DiffBatch batch_of(std::vector<std::pair<const char*, Diff>> entries) {
  DiffBatch b;
  for (auto& [name, diff] : entries) {
    b.order.push_back(text_id(name));
    b.diffs.emplace(text_id(name), std::move(diff));
  }
  return b;
}

void expect_same(const DiffBatch& got, const DiffBatch& want) {
  EXPECT_EQ(got.order, want.order);
  ASSERT_EQ(got.diffs.size(), want.diffs.size());
  for (const auto& [id, diff] : want.diffs) {
    ASSERT_TRUE(got.diffs.contains(id)) << debug_string(id);
    EXPECT_EQ(applied(got.diffs.at(id)), applied(diff)) << debug_string(id);
  }
}

TEST(DiffBatch, ComposeAppendsTheOtherBatch) {
  struct Case {
    const char* name;
    DiffBatch self;
    DiffBatch other;
    DiffBatch want;
  };
  std::vector<Case> cases;
  cases.push_back({"empty other changes nothing",
                   batch_of({{"a", text_diff(0, "x")}}),
                   {},
                   batch_of({{"a", text_diff(0, "x")}})});
  cases.push_back({"into an empty batch: the other's diffs in its order",
                   {},
                   batch_of({{"b", text_diff(0, "1")}, {"a", text_diff(0, "2")}}),
                   batch_of({{"b", text_diff(0, "1")}, {"a", text_diff(0, "2")}})});
  cases.push_back(
      {"shared containers composed, own first; new ones appended",
       batch_of({{"a", text_diff(0, "x")}, {"b", text_diff(0, "p")}}),
       batch_of({{"c", text_diff(0, "n")}, {"a", text_diff(1, "y")}}),
       batch_of({{"a", text_diff(0, "xy")}, {"b", text_diff(0, "p")}, {"c", text_diff(0, "n")}})});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DiffBatch other_before = c.other;
    c.self.compose(c.other);
    expect_same(c.self, c.want);
    expect_same(c.other, other_before);
  }
}

TEST(DiffBatch, TransformRebasesOnlySharedContainersAndKeepsTheOrder) {
  struct Case {
    const char* name;
    DiffBatch self;
    DiffBatch other;
    bool left_priority;
    DiffBatch want;
  };
  std::vector<Case> cases;
  cases.push_back({"empty other",
                   batch_of({{"a", text_diff(0, "x")}}),
                   {},
                   false,
                   batch_of({{"a", text_diff(0, "x")}})});
  cases.push_back({"empty self", {}, batch_of({{"a", text_diff(0, "x")}}), false, {}});
  cases.push_back({"other's text first without left priority",
                   batch_of({{"b", text_diff(0, "k")}, {"a", text_diff(0, "x")}}),
                   batch_of({{"a", text_diff(0, "yy")}, {"c", text_diff(0, "z")}}), false,
                   batch_of({{"b", text_diff(0, "k")}, {"a", text_diff(2, "x")}})});
  cases.push_back({"own text first with left priority",
                   batch_of({{"b", text_diff(0, "k")}, {"a", text_diff(0, "x")}}),
                   batch_of({{"a", text_diff(0, "yy")}, {"c", text_diff(0, "z")}}), true,
                   batch_of({{"b", text_diff(0, "k")}, {"a", text_diff(0, "x")}})});
  // The smaller side is walked: other with one container against self with three.
  cases.push_back(
      {"larger self",
       batch_of({{"a", text_diff(1, "x")}, {"b", text_diff(0, "k")}, {"c", text_diff(0, "m")}}),
       batch_of({{"c", text_diff(0, "", 1)}}), false,
       batch_of({{"a", text_diff(1, "x")}, {"b", text_diff(0, "k")}, {"c", text_diff(0, "m")}})});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.self.transform(c.other, c.left_priority);
    expect_same(c.self, c.want);
  }
}

TEST(DiffBatch, CopiesAreDeepAndClearEmptiesBoth) {
  DiffBatch a = batch_of({{"a", text_diff(0, "x")}});
  DiffBatch b = a;
  b.compose(batch_of({{"a", text_diff(1, "y")}, {"c", text_diff(0, "z")}}));
  expect_same(a, batch_of({{"a", text_diff(0, "x")}}));
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_TRUE(b.order.empty());
  EXPECT_FALSE(a.empty());
}

TEST(DiffBatchDeathTest, AnOrderEntryWithoutADiffStops) {
  DiffBatch broken;
  broken.order.push_back(text_id("a"));
  broken.diffs.emplace(text_id("c"), text_diff(0, "y"));
  DiffBatch b = batch_of({{"b", text_diff(0, "x")}});
  EXPECT_DEATH(b.compose(broken), "no entry found for key");
}

}  // namespace diff_batch_test_local
}  // namespace
}  // namespace quom
