#include "quom-internal/undo/stack.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quom-internal/undo/diff_batch.h"
#include "quom-internal/undo/tests/undo_test_util.h"

namespace quom {
namespace {
namespace stack_test_local {

using ::quom::testing::applied;
using ::quom::testing::event_diff;
using ::quom::testing::text_diff;
using ::quom::testing::text_id;

UndoItemMeta meta_of(int64_t v) {
  return UndoItemMeta{QuomValue(v), {}};
}

std::vector<std::vector<CounterSpan>> row_spans(const Stack& s) {
  std::vector<std::vector<CounterSpan>> out;
  for (const StackRow& row : s.rows()) {
    std::vector<CounterSpan> spans;
    for (const StackItem& item : row.items) spans.push_back(item.span);
    out.push_back(spans);
  }
  return out;
}

// The back row's batch receives one remote change: `diff` on container `id`.
void remote(Stack& s, const ContainerID& id, Diff diff) {
  const std::vector<ContainerDiff> event = {event_diff(id, std::move(diff))};
  s.compose_remote_event(event);
}

DiffBatch copy_of(const SharedDiffBatch& b) {
  return *b->lock();
}

TEST(UndoStack, NewStackHasOneFreshRow) {
  Stack s;
  EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(s.size(), 0u);
  ASSERT_EQ(s.rows().size(), 1u);
  EXPECT_TRUE(s.rows()[0].items.empty());
  EXPECT_TRUE(copy_of(s.rows()[0].remote).empty());
  EXPECT_EQ(s.rows()[0].remote.use_count(), 1);
}

TEST(UndoStack, PushMergesOnlyAdjacentStepsOfTheBackRow) {
  struct Case {
    const char* name;
    CounterSpan second;
    bool can_merge;
    std::vector<CounterSpan> expected;
    int64_t newest_meta;
  };
  const std::vector<Case> cases = {
      {"adjacent, can merge", {3, 5}, true, {{0, 5}}, 1},
      {"adjacent, no merge", {3, 5}, false, {{0, 3}, {3, 5}}, 2},
      {"gap, can merge", {4, 5}, true, {{0, 3}, {4, 5}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack s;
    s.push_with_merge({0, 3}, meta_of(1), false);
    s.push_with_merge(c.second, meta_of(2), c.can_merge);
    ASSERT_EQ(s.rows().size(), 1u);
    EXPECT_EQ(row_spans(s)[0], c.expected);
    EXPECT_EQ(s.size(), c.expected.size());
    EXPECT_EQ(s.rows()[0].items.back().meta, meta_of(c.newest_meta));
  }
}

TEST(UndoStack, PushOntoABackRowWithoutStepsMakesANewStep) {
  Stack s;
  s.push_with_merge({0, 3}, meta_of(1), false);
  ASSERT_TRUE(s.pop().has_value());
  s.push_with_merge({3, 5}, meta_of(2), true);
  ASSERT_EQ(s.rows().size(), 1u);
  EXPECT_EQ(row_spans(s)[0], (std::vector<CounterSpan>{{3, 5}}));
  EXPECT_EQ(s.size(), 1u);
}

TEST(UndoStack, ABatchHoldingAContainerWithAnEmptyDiffOpensANewRow) {
  Stack s;
  s.push_with_merge({0, 3}, {}, false);
  remote(s, text_id("t"), text_diff(0));
  ASSERT_TRUE(s.rows()[0].remote->lock()->diffs.at(text_id("t")).is_empty());
  // Adjacent with can_merge, and still not merged: a remote change lies between.
  s.push_with_merge({3, 5}, {}, true);
  EXPECT_EQ(row_spans(s), (std::vector<std::vector<CounterSpan>>{{{0, 3}}, {{3, 5}}}));
  EXPECT_EQ(s.size(), 2u);
  EXPECT_TRUE(copy_of(s.rows()[1].remote).empty());
  EXPECT_NE(s.rows()[0].remote, s.rows()[1].remote);
}

TEST(UndoStack, PoppingTheLastStepKeepsTheRowThenClearsItsBatch) {
  Stack s;
  s.push_with_merge({0, 3}, {}, false);
  remote(s, text_id("t"), text_diff(0, "x"));
  const SharedDiffBatch batch = s.rows()[0].remote;
  auto popped = s.pop();
  ASSERT_TRUE(popped.has_value());
  EXPECT_EQ(popped->first.span, (CounterSpan{0, 3}));
  EXPECT_EQ(popped->second, batch);
  EXPECT_EQ(s.size(), 0u);
  ASSERT_EQ(s.rows().size(), 1u);
  EXPECT_EQ(s.rows()[0].remote, batch);
  EXPECT_EQ(copy_of(batch).order, std::vector<ContainerID>{text_id("t")});

  EXPECT_EQ(s.pop(), std::nullopt);
  EXPECT_TRUE(copy_of(batch).empty());
  EXPECT_TRUE(copy_of(batch).order.empty());
  EXPECT_EQ(s.rows()[0].remote, batch);
}

TEST(UndoStack, PopFoldsEmptyBackRowsIntoTheRowBefore) {
  const ContainerID x = text_id("x");
  const ContainerID y = text_id("y");
  const ContainerID z = text_id("z");
  Stack s;
  // Row A: step [0, 1), remote "a" on x.
  s.push_with_merge({0, 1}, {}, false);
  remote(s, x, text_diff(0, "a"));
  // Row B: step [1, 2), popped; remote "b" after the "a" on x, and y.
  s.push_with_merge({1, 2}, {}, false);
  const std::vector<ContainerDiff> b_event = {event_diff(y, text_diff(0, "y")),
                                              event_diff(x, text_diff(1, "b"))};
  s.compose_remote_event(b_event);
  ASSERT_TRUE(s.pop().has_value());
  // Row C: step [2, 3), popped; remote "c" on z.
  s.push_with_merge({2, 3}, {}, false);
  remote(s, z, text_diff(0, "z"));
  ASSERT_TRUE(s.pop().has_value());
  ASSERT_EQ(s.rows().size(), 3u);
  const SharedDiffBatch a_batch = s.rows()[0].remote;

  auto popped = s.pop();
  ASSERT_TRUE(popped.has_value());
  EXPECT_EQ(popped->first.span, (CounterSpan{0, 1}));
  EXPECT_EQ(popped->second, a_batch);
  EXPECT_EQ(s.rows().size(), 1u);
  EXPECT_EQ(s.size(), 0u);
  const DiffBatch got = copy_of(a_batch);
  EXPECT_EQ(got.order, (std::vector<ContainerID>{x, y, z}));
  EXPECT_EQ(applied(got.diffs.at(x)), applied(text_diff(0, "ab")));
  EXPECT_EQ(applied(got.diffs.at(y)), applied(text_diff(0, "y")));
  EXPECT_EQ(applied(got.diffs.at(z)), applied(text_diff(0, "z")));
}

TEST(UndoStack, RemoteEventsFoldKeptChangesAndSkipTheNoChangeMark) {
  const ContainerID t = text_id("t");
  const ContainerID u = text_id("u");
  const ContainerID v = text_id("v");
  Stack s;
  // No step: nothing is kept, and the next push uses the same row.
  remote(s, t, text_diff(0, "lost"));
  EXPECT_TRUE(copy_of(s.rows()[0].remote).empty());
  s.push_with_merge({0, 1}, {}, false);
  EXPECT_EQ(s.rows().size(), 1u);

  const std::vector<ContainerDiff> first = {
      event_diff(t, text_diff(0, "whole state"), KeptChange::from_diff(text_diff(0, "k"))),
      event_diff(u, text_diff(0, "whole state"), KeptChange::from_diff(text_diff(0))),
      event_diff(v, text_diff(0, "v")),
  };
  s.compose_remote_event(first);
  DiffBatch got = copy_of(s.rows()[0].remote);
  EXPECT_EQ(got.order, (std::vector<ContainerID>{t, v}));
  EXPECT_EQ(applied(got.diffs.at(t)), applied(text_diff(0, "k")));
  EXPECT_EQ(applied(got.diffs.at(v)), applied(text_diff(0, "v")));

  // A held container gets the new diff composed after its own.
  const std::vector<ContainerDiff> second = {event_diff(v, text_diff(1, "w"))};
  s.compose_remote_event(second);
  got = copy_of(s.rows()[0].remote);
  EXPECT_EQ(got.order, (std::vector<ContainerID>{t, v}));
  EXPECT_EQ(applied(got.diffs.at(v)), applied(text_diff(0, "vw")));
}

TEST(UndoStack, TransformRebasesTheBackRowBatchWithoutLeftPriority) {
  const ContainerID t = text_id("t");
  DiffBatch just_applied;
  just_applied.order = {t};
  just_applied.diffs.emplace(t, text_diff(0, "b"));

  Stack empty;
  empty.transform_based_on_this_delta(just_applied);
  EXPECT_TRUE(copy_of(empty.rows()[0].remote).empty());

  Stack s;
  s.push_with_merge({0, 1}, {}, false);
  remote(s, t, text_diff(0, "a"));
  s.transform_based_on_this_delta(just_applied);
  // Both insert at 0: the applied text goes first.
  EXPECT_EQ(applied(copy_of(s.rows()[0].remote).diffs.at(t)), applied(text_diff(1, "a")));
}

TEST(UndoStack, DropOldestRemovesEmptyFrontRowsFirst) {
  Stack s;
  // Row 0 with one step, row 1 with two.
  s.push_with_merge({0, 1}, {}, false);
  remote(s, text_id("t"), text_diff(0, "r"));
  s.push_with_merge({1, 2}, {}, false);
  s.push_with_merge({5, 6}, {}, false);
  s.drop_oldest();
  EXPECT_EQ(row_spans(s), (std::vector<std::vector<CounterSpan>>{{{1, 2}, {5, 6}}}));
  EXPECT_EQ(s.size(), 2u);
  s.drop_oldest();
  EXPECT_EQ(row_spans(s), (std::vector<std::vector<CounterSpan>>{{{5, 6}}}));
  const SharedDiffBatch last = s.rows()[0].remote;
  s.drop_oldest();
  EXPECT_EQ(s.size(), 0u);
  ASSERT_EQ(s.rows().size(), 1u);
  EXPECT_NE(s.rows()[0].remote, last);
  EXPECT_TRUE(copy_of(s.rows()[0].remote).empty());
  // Without steps there is nothing to drop.
  s.drop_oldest();
  EXPECT_EQ(s.rows().size(), 1u);
}

TEST(UndoStack, DropOldestPassesOverEmptyFrontRows) {
  Stack s;
  // Row A: its step popped, its batch holding a remote change; row B: two steps.
  s.push_with_merge({0, 1}, {}, false);
  remote(s, text_id("t"), text_diff(0, "r"));
  ASSERT_TRUE(s.pop().has_value());
  s.push_with_merge({1, 2}, {}, false);
  s.push_with_merge({2, 3}, {}, false);
  ASSERT_EQ(row_spans(s), (std::vector<std::vector<CounterSpan>>{{}, {{1, 2}, {2, 3}}}));
  const SharedDiffBatch b_batch = s.rows()[1].remote;
  s.drop_oldest();
  EXPECT_EQ(row_spans(s), (std::vector<std::vector<CounterSpan>>{{{2, 3}}}));
  EXPECT_EQ(s.rows()[0].remote, b_batch);
  EXPECT_EQ(s.size(), 1u);
}

TEST(UndoStack, RestorePoppedGivesBackTheSameStepAndBatch) {
  Stack s;
  s.push_with_merge({0, 1}, {}, false);
  s.push_with_merge({1, 2}, meta_of(7), false);
  auto popped = s.pop();
  ASSERT_TRUE(popped.has_value());
  s.restore_popped(popped->first, popped->second);
  EXPECT_EQ(s.size(), 2u);
  auto again = s.pop();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->first, (StackItem{{1, 2}, meta_of(7)}));
  EXPECT_EQ(again->second.get(), popped->second.get());
}

TEST(UndoStackDeathTest, RestoringAgainstAnotherRowsBatchStops) {
  Stack s;
  s.push_with_merge({0, 1}, {}, false);
  remote(s, text_id("t"), text_diff(0, "a"));
  s.push_with_merge({1, 2}, {}, false);
  auto popped = s.pop();  // from row B, which stays as the back row
  ASSERT_TRUE(popped.has_value());
  ASSERT_EQ(s.rows().size(), 2u);
  // A remote change reaches row B, and the next push opens row C.
  remote(s, text_id("t"), text_diff(0, "b"));
  s.push_with_merge({2, 3}, {}, false);
  ASSERT_EQ(s.rows().size(), 3u);
  EXPECT_DEATH(s.restore_popped(popped->first, popped->second),
               "failed undo lost its remote-diff row");
}

TEST(UndoStack, ClearLeavesOneFreshRow) {
  Stack s;
  s.push_with_merge({0, 1}, {}, false);
  remote(s, text_id("t"), text_diff(0, "r"));
  s.push_with_merge({1, 2}, {}, false);
  const SharedDiffBatch old = s.rows()[0].remote;
  s.clear();
  EXPECT_EQ(s.size(), 0u);
  ASSERT_EQ(s.rows().size(), 1u);
  EXPECT_TRUE(s.rows()[0].items.empty());
  EXPECT_NE(s.rows()[0].remote, old);
  EXPECT_TRUE(copy_of(s.rows()[0].remote).empty());
}

}  // namespace stack_test_local
}  // namespace
}  // namespace quom
