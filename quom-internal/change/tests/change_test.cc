#include "quom-internal/change/change.h"

#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "quom-internal/change/rich_op.h"
#include "quom-internal/change_meta/change_meta.h"

namespace quom {
namespace {
namespace change_test_local {

static_assert(HasLength<Change> && Sliceable<Change>);

const ContainerIdx kList = ContainerIdx::from_index_and_type(0, ContainerType::List);
const ContainerIdx kMap = ContainerIdx::from_index_and_type(1, ContainerType::Map);

Op insert(Counter counter, size_t n) {
  QuomList values(n);
  for (size_t i = 0; i < n; ++i) values[i] = QuomValue(static_cast<int64_t>(counter + i));
  return Op{counter, kList, InnerListOp::Insert{ValueSlice::from_values(std::move(values)), 0}};
}

Op map_set(Counter counter) {
  return Op{counter, kMap, MapSet{"k", QuomValue(int64_t{counter})}};
}

Change change(ID id, Lamport lamport, std::vector<Op> ops, Frontiers deps = {},
              int64_t timestamp = 100, std::shared_ptr<const std::string> msg = nullptr) {
  Change c;
  c.id = id;
  c.lamport = lamport;
  c.deps = std::move(deps);
  c.timestamp = timestamp;
  c.commit_msg = std::move(msg);
  for (Op& op : ops) c.ops.push(std::move(op));
  return c;
}

std::shared_ptr<const std::string> msg(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

TEST(Change, CanMergeRight) {
  const Change base = change({1, 0}, 0, {insert(0, 5)});
  ASSERT_EQ(base.atom_len(), 5u);
  struct Case {
    std::string_view name;
    Change next;
    bool want;
  };
  const Frontiers dep(ID{1, 4});
  const Case kCases[] = {
      {"within the interval", change({1, 5}, 5, {insert(5, 1)}, dep, 1099), true},
      {"at the interval", change({1, 5}, 5, {insert(5, 1)}, dep, 1100), true},
      {"beyond the interval", change({1, 5}, 5, {insert(5, 1)}, dep, 1101), false},
      {"stamped earlier", change({1, 5}, 5, {insert(5, 1)}, dep, 50), true},
      {"two dependencies",
       change({1, 5}, 5, {insert(5, 1)}, Frontiers(std::vector<ID>{{1, 4}, {2, 0}}), 1099), false},
      {"no dependency", change({1, 5}, 5, {insert(5, 1)}, {}, 1099), false},
      {"a dependency of another peer", change({1, 5}, 5, {insert(5, 1)}, Frontiers(ID{2, 4}), 1099),
       false},
      {"a message on one side", change({1, 5}, 5, {insert(5, 1)}, dep, 1099, msg("m")), false},
      {"a gap of one counter", change({1, 6}, 6, {insert(6, 1)}, Frontiers(ID{1, 5}), 1099), false},
      {"another peer", change({2, 5}, 5, {insert(5, 1)}, dep, 1099), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base.can_merge_right(c.next, 1000), c.want);
  }
}

TEST(Change, MessagesMustMatch) {
  const Frontiers dep(ID{1, 4});
  Change a = change({1, 0}, 0, {insert(0, 5)}, {}, 100, msg("fix"));
  EXPECT_TRUE(a.can_merge_right(change({1, 5}, 5, {insert(5, 1)}, dep, 100, msg("fix")), 1000));
  EXPECT_FALSE(a.can_merge_right(change({1, 5}, 5, {insert(5, 1)}, dep, 100, msg("fixed")), 1000));
  EXPECT_FALSE(a.can_merge_right(change({1, 5}, 5, {insert(5, 1)}, dep, 100), 1000));
}

TEST(Change, TimestampsAtTheLimitsDoNotOverflow) {
  const Frontiers dep(ID{1, 4});
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  Change early = change({1, 0}, 0, {insert(0, 5)}, {}, kMin);
  EXPECT_FALSE(early.can_merge_right(change({1, 5}, 5, {insert(5, 1)}, dep, kMax), kMax));
  EXPECT_TRUE(early.can_merge_right(change({1, 5}, 5, {insert(5, 1)}, dep, kMin + 5), 5));
  // A 64-bit difference would wrap to +1 here and refuse the earlier-stamped change.
  Change late = change({1, 0}, 0, {insert(0, 5)}, {}, kMax);
  EXPECT_TRUE(late.can_merge_right(change({1, 5}, 5, {insert(5, 1)}, dep, kMin), -1));
}

TEST(Change, SliceCutsOpsAndRebasesIds) {
  Change c = change({7, 10}, 30, {insert(10, 3), Op{13, kList, DeleteSpanWithId{{7, 0}, {0, 2}}}},
                    Frontiers(ID{3, 3}));
  ASSERT_EQ(c.ops.size(), 2u);
  Change s = c.slice(2, 4);
  EXPECT_EQ(s.id, (ID{7, 12}));
  EXPECT_EQ(s.lamport, 32u);
  EXPECT_EQ(s.deps, Frontiers(ID{7, 11}));
  EXPECT_EQ(s.timestamp, c.timestamp);
  ASSERT_EQ(s.ops.size(), 2u);
  EXPECT_EQ(debug_string(s.ops[0]),
            "Op { counter: 12, container: ContainerIdx(List 0), content: List(Insert { slice: "
            "ValueSlice[I64(12)], pos: 2 }) }");
  EXPECT_EQ(s.ops[1].counter, 13);
  EXPECT_EQ(s.ops[1].atom_len(), 1u);
  EXPECT_EQ(s.atom_len(), 2u);

  Change whole = c.slice(0, 5);
  EXPECT_EQ(whole.deps, Frontiers(ID{3, 3}));
  EXPECT_EQ(whole.ops.size(), 2u);
}

// Changes with many ops find the first one by binary search; the result must equal a walk.
TEST(Change, SliceAgreesAcrossOpCounts) {
  for (size_t n_ops : {1u, 7u, 8u, 9u, 40u}) {
    SCOPED_TRACE(n_ops);
    std::vector<Op> ops;
    for (size_t i = 0; i < n_ops; ++i) ops.push_back(map_set(static_cast<Counter>(i)));
    Change c = change({1, 0}, 0, ops);
    ASSERT_EQ(c.atom_len(), n_ops);
    for (size_t from = 0; from < n_ops; ++from) {
      for (size_t to = from + 1; to <= n_ops; ++to) {
        Change s = c.slice(from, to);
        ASSERT_EQ(s.ops.size(), to - from);
        for (size_t k = 0; k < s.ops.size(); ++k) {
          EXPECT_EQ(s.ops[k].counter, static_cast<Counter>(from + k));
        }
      }
    }
  }
}

TEST(Change, IdsAndSpans) {
  Change c = change({7, 10}, 30, {insert(10, 3)});
  EXPECT_EQ(c.id_last(), (ID{7, 12}));
  EXPECT_EQ(c.id_span(), (IdSpan{7, {10, 13}}));
  Change empty = change({7, 10}, 30, {});
  EXPECT_EQ(empty.atom_len(), 0u);
  EXPECT_EQ(empty.id_last(), (ID{7, 9}));
  EXPECT_EQ(empty.id_span(), (IdSpan{7, {10, 10}}));
  Change low = change({7, std::numeric_limits<Counter>::min()}, 0, {});
  EXPECT_EQ(low.id_last().counter, std::numeric_limits<Counter>::min());
}

TEST(Change, CopySharesPayloads) {
  Change c =
      change({1, 0}, 0, {insert(0, 3)}, Frontiers(std::vector<ID>{{2, 1}, {3, 1}}), 5, msg("m"));
  Change copy = c;
  EXPECT_EQ(copy.commit_msg.get(), c.commit_msg.get());
  EXPECT_EQ(copy.deps, c.deps);
  const auto* a = c.ops[0].content.as_list()->get_if<InnerListOp::Insert>();
  const auto* b = copy.ops[0].content.as_list()->get_if<InnerListOp::Insert>();
  EXPECT_TRUE(a->slice.shared()->list.ptr_eq(b->slice.shared()->list));

  ChangeMeta meta = ChangeMeta::from_change(c);
  EXPECT_EQ(meta.id, c.id);
  EXPECT_EQ(meta.len, 3u);
  EXPECT_EQ(meta.message.get(), c.commit_msg.get());
  EXPECT_EQ(meta.deps, c.deps);
  EXPECT_EQ(meta.timestamp, 5);
}

TEST(Change, DebugText) {
  Change c = change({7, 10}, 30, {map_set(10)}, {}, 100, msg("a \"b\""));
  EXPECT_EQ(debug_string(c),
            "Change { id: 10@7, lamport: 30, deps: Frontiers([]), timestamp: 100, commit_msg: "
            "Some(\"a \\\"b\\\"\"), ops: RleVec { vec: [Op { counter: 10, container: "
            "ContainerIdx(Map 1), content: Map(MapSet { key: InternalString(\"k\"), value: "
            "Some(I64(10)) }) }] } }");
}

TEST(RichOp, StandsForPartOfAnOp) {
  Change c = change({7, 10}, 30, {map_set(10), insert(11, 4)}, {}, 77);
  RichOp whole = RichOp::borrowed(c, c.ops[1], 0, 4);
  EXPECT_EQ(&whole.raw_op(), &c.ops[1]);
  EXPECT_EQ(whole.lamport(), 31u);
  EXPECT_EQ(whole.peer(), 7u);
  EXPECT_EQ(whole.timestamp(), 77);
  EXPECT_EQ(whole.op().atom_len(), 4u);
  RichOp part = RichOp::borrowed(c, c.ops[1], 1, 3);
  Op sliced = part.op();
  EXPECT_EQ(sliced.counter, 12);
  EXPECT_EQ(sliced.atom_len(), 2u);
  RichOp own = RichOp::owned(insert(0, 2), 1, 5, 6, 1, 2);
  EXPECT_EQ(own.op().counter, 1);
}

TEST(ChangeDeathTest, BadSlicesStop) {
  Change c = change({1, 0}, 0, {insert(0, 5)});
  EXPECT_DEATH((void)c.slice(3, 3), "assertion failed: from < to");
  EXPECT_DEATH((void)c.slice(3, 6), "assertion failed: to <= self.atom_len\\(\\)");
}

}  // namespace change_test_local
}  // namespace
}  // namespace quom
