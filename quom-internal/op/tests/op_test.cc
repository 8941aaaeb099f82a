#include "quom-internal/op/op.h"

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/arena/append_only_bytes.h"
#include "quom_rle/rle_vec.h"

namespace quom {
namespace {
namespace op_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;

static_assert(HasLength<Op> && Mergable<Op> && Sliceable<Op>);
static_assert(HasLength<InnerListOp> && Mergable<InnerListOp> && Sliceable<InnerListOp>);
static_assert(HasLength<InnerContent> && Sliceable<InnerContent>);
static_assert(HasLength<DeleteSpanWithId> && Mergable<DeleteSpanWithId> &&
              Sliceable<DeleteSpanWithId>);

const ContainerIdx kText = ContainerIdx::from_index_and_type(0, ContainerType::Text);
const ContainerIdx kList = ContainerIdx::from_index_and_type(1, ContainerType::List);
const ContainerIdx kOtherList = ContainerIdx::from_index_and_type(2, ContainerType::List);
const ContainerIdx kMap = ContainerIdx::from_index_and_type(3, ContainerType::Map);

Op insert_one(Counter counter, size_t pos, ContainerIdx container = kList) {
  return Op{counter, container, InnerListOp::Insert{ValueSlice(QuomValue(int64_t{counter})), pos}};
}

Op del(Counter counter, int64_t pos, int64_t signed_len, Counter elem) {
  return Op{counter, kList, DeleteSpanWithId{{1, elem}, {pos, signed_len}}};
}

// A text buffer with typed text, sliced as the arena would.
struct Typing {
  AppendOnlyBytes buffer;
  ArenaByteSlice type(std::string_view text) {
    uint32_t start = buffer.size();
    buffer.push(text);
    return buffer.slice(start, buffer.size());
  }
};

Op text(Counter counter, ArenaByteSlice slice, uint32_t unicode_len, uint32_t pos) {
  return Op{counter, kText, InnerListOp::InsertText{std::move(slice), unicode_len, pos}};
}

const DeleteSpanWithId& delete_of(const Op& op) {
  return *op.content.as_list()->get_if<DeleteSpanWithId>();
}

TEST(Op, ContinuingInsertsMergeIntoOneOp) {
  struct Case {
    std::string_view name;
    Op second;
    size_t want_ops;
  };
  const Case kCases[] = {
      {"next counter, next position", insert_one(11, 4), 1},
      {"a gap in the counters", insert_one(12, 4), 2},
      {"another container", insert_one(11, 4, kOtherList), 2},
      {"another position", insert_one(11, 5), 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RleVec<Op> ops;
    EXPECT_FALSE(ops.push(insert_one(10, 3)));
    EXPECT_EQ(ops.push(c.second), c.want_ops == 1);
    ASSERT_EQ(ops.size(), c.want_ops);
    EXPECT_EQ(ops[0].counter, 10);
    if (c.want_ops == 1) {
      EXPECT_EQ(ops[0].atom_len(), 2u);
      EXPECT_EQ(debug_string(ops[0]),
                "Op { counter: 10, container: ContainerIdx(List 1), content: List(Insert { slice: "
                "ValueSlice[I64(10), I64(11)], pos: 3 }) }");
    }
  }
}

TEST(Op, TypedTextMergesWhileItFollows) {
  Typing t;
  RleVec<Op> ops;
  ops.push(text(0, t.type("ab"), 2, 0));
  EXPECT_TRUE(ops.push(text(2, t.type("cé"), 2, 2)));
  ASSERT_EQ(ops.size(), 1u);
  const auto& merged = *ops[0].content.as_list()->get_if<InnerListOp::InsertText>();
  EXPECT_EQ(merged.unicode_len, 4u);
  EXPECT_EQ(merged.slice.bytes(), "abcé");
  // Typed elsewhere: a new op.
  EXPECT_FALSE(ops.push(text(4, t.type("x"), 1, 0)));
  // Not adjacent in the buffer.
  Typing other;
  EXPECT_FALSE(ops.push(text(5, other.type("y"), 1, 1)));
  EXPECT_EQ(ops.size(), 3u);
}

// The one-pass join gives what the check and the merge give, for every way a pair can fail.
TEST(Op, TryMergeAgreesWithTheCheckAndMerge) {
  constexpr Counter kMax = std::numeric_limits<Counter>::max();
  Typing t;
  const ArenaByteSlice ab = t.type("ab");
  const ArenaByteSlice ce = t.type("c\xc3\xa9");
  Typing other;
  const ArenaByteSlice far = other.type("x");
  Typing long_run;  // one op claims the most atoms a Counter holds, the next one more
  const ArenaByteSlice head = long_run.type("y");
  const ArenaByteSlice tail = long_run.type("z");
  struct Case {
    std::string_view name;
    Op first;
    Op second;
  };
  const Case kCases[] = {
      {"typing on", text(0, ab, 2, 0), text(2, ce, 2, 2)},
      {"a counter gap", text(0, ab, 2, 0), text(3, ce, 2, 2)},
      {"another position", text(0, ab, 2, 0), text(2, ce, 2, 3)},
      {"another buffer", text(0, ab, 2, 0), text(2, far, 1, 2)},
      {"another container", text(0, ab, 2, 0), Op{2, kList, InnerListOp::InsertText{ce, 2, 2}}},
      {"a deletion after text", text(0, ab, 2, 0), del(2, 2, 1, 0)},
      {"text after a deletion", del(0, 5, 1, 20), text(1, ab, 2, 0)},
      {"deletions", del(0, 5, 1, 20), del(1, 5, 1, 21)},
      {"backspaces", del(0, 5, 1, 22), del(1, 4, 1, 21)},
      {"deletions elsewhere", del(0, 5, 1, 20), del(1, 7, 1, 21)},
      {"deletions past the counter limit", del(0, 5, kMax - 1, 0), del(kMax - 1, 5, 2, kMax - 1)},
      {"list inserts", insert_one(10, 3), insert_one(11, 4)},
      {"a map set", Op{0, kMap, MapSet{"a", QuomValue()}}, Op{1, kMap, MapSet{"a", QuomValue()}}},
      {"past the counter limit",
       Op{0, kText, InnerListOp::InsertText{head, static_cast<uint32_t>(kMax), 0}},
       Op{kMax, kText, InnerListOp::InsertText{tail, 1, static_cast<uint32_t>(kMax)}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Op checked = c.first;
    const bool mergable = checked.is_mergable(c.second);
    if (mergable) checked.merge(c.second);
    Op joined = c.first;
    EXPECT_EQ(joined.try_merge(c.second), mergable);
    EXPECT_EQ(debug_string(joined), debug_string(checked));
  }
}

TEST(Op, DeleteAndBackspaceRuns) {
  RleVec<Op> forward;
  forward.push(del(0, 5, 1, 20));
  forward.push(del(1, 5, 1, 21));
  forward.push(del(2, 5, 1, 22));
  ASSERT_EQ(forward.size(), 1u);
  EXPECT_EQ(delete_of(forward[0]), (DeleteSpanWithId{{1, 20}, {5, 3}}));

  RleVec<Op> backward;
  backward.push(del(0, 5, 1, 22));
  backward.push(del(1, 4, 1, 21));
  backward.push(del(2, 3, 1, 20));
  ASSERT_EQ(backward.size(), 1u);
  const Op& run = backward[0];
  EXPECT_EQ(delete_of(run), (DeleteSpanWithId{{1, 20}, {5, -3}}));
  EXPECT_EQ(delete_of(run.slice(1, 3)), (DeleteSpanWithId{{1, 20}, {4, -2}}));
  EXPECT_EQ(run.slice(1, 3).counter, 1);
  EXPECT_EQ(delete_of(run.slice(0, 1)), (DeleteSpanWithId{{1, 22}, {5, -1}}));
}

TEST(Op, SlicingTextCountsUnicodeScalars) {
  Typing t;
  Op op = text(10, t.type("aé€bc"), 5, 7);  // 1 + 2 + 3 + 1 + 1 bytes
  struct Case {
    std::string_view name;
    size_t from, to;
    std::string_view bytes;
  };
  const Case kCases[] = {{"(1, 3)", 1, 3, "é€"},
                         {"(0, 1)", 0, 1, "a"},
                         {"(3, 5)", 3, 5, "bc"},
                         {"whole", 0, 5, "aé€bc"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Op s = op.slice(c.from, c.to);
    const auto& ins = *s.content.as_list()->get_if<InnerListOp::InsertText>();
    EXPECT_EQ(ins.slice.bytes(), c.bytes);
    EXPECT_EQ(ins.unicode_len, c.to - c.from);
    EXPECT_EQ(ins.pos, 7 + c.from);
    EXPECT_EQ(s.counter, static_cast<Counter>(10 + c.from));
  }
  // The example with one two-byte character among five.
  Op five = text(0, t.type("aébcd"), 5, 0);
  EXPECT_EQ(five.slice(1, 3).content.as_list()->get_if<InnerListOp::InsertText>()->slice.bytes(),
            "éb");
}

TEST(Op, SlicingInsertsKeepsTheList) {
  Op op{0, kList,
        InnerListOp::Insert{ValueSlice::from_values({int64_t{1}, int64_t{2}, int64_t{3}}), 4}};
  Op s = op.slice(1, 3);
  const auto& ins = *s.content.as_list()->get_if<InnerListOp::Insert>();
  EXPECT_EQ(ins.pos, 5u);
  EXPECT_EQ(debug_string(ins.slice), "ValueSlice[I64(2), I64(3)]");
}

TEST(Op, EstimatedSizes) {
  ValueSlice five = ValueSlice::from_values(QuomList(5));
  InnerContent insert = InnerListOp::Insert{five, 0};
  InnerContent one = InnerListOp::Insert{ValueSlice(QuomValue()), 0};
  Typing t;
  struct Case {
    std::string_view name;
    InnerContent content;
    ContainerType kind;
    size_t want;
  };
  const Case kCases[] = {
      {"insert of 5 into a movable list", insert, ContainerType::MovableList, 20},
      {"insert of 5 into a list", insert, ContainerType::List, 20},
      {"insert of 5 into a text", insert, ContainerType::Text, 5},
      {"inline insert into a list", one, ContainerType::List, 4},
      {"inline insert into a text", one, ContainerType::Text, 1},
      {"text", InnerListOp::InsertText{t.type("aé"), 2, 0}, ContainerType::Text, 3},
      {"delete", DeleteSpanWithId{{1, 0}, {0, 9}}, ContainerType::List, 8},
      {"move", InnerListOp::Move{0, {1, 2}, 3}, ContainerType::MovableList, 8},
      {"set", InnerListOp::Set{{1, 2}, QuomValue()}, ContainerType::MovableList, 7},
      {"style start", InnerListOp::StyleStart{0, 1, "bold", true, {}}, ContainerType::Text, 10},
      {"style end", InnerListOp::StyleEnd{}, ContainerType::Text, 1},
      {"map set", MapSet{"k", QuomValue()}, ContainerType::Map, 3},
      {"tree op", std::make_shared<const TreeOp>(TreeOp{TreeOp::Delete{{1, 0}}}),
       ContainerType::Tree, 8},
      {"future", FutureInnerContent{{1, std::make_shared<const OwnedValue>()}},
       ContainerType::Unknown(9), 6},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.content.estimate_storage_size(c.kind), c.want);
  }
}

TEST(Op, CreatedChildren) {
  const ContainerID text_child = ContainerID::Normal{7, 1, ContainerType::Text};
  const ContainerID map_child = ContainerID::Normal{7, 2, ContainerType::Map};
  struct Case {
    std::string_view name;
    InnerContent content;
    std::vector<ContainerID> want;
  };
  const Case kCases[] = {
      {"map set of a container", MapSet{"k", QuomValue(map_child)}, {map_child}},
      {"map set that deletes", MapSet{"k", std::nullopt}, {}},
      {"map set of a plain value", MapSet{"k", QuomValue(true)}, {}},
      {"tree create",
       std::make_shared<const TreeOp>(TreeOp{TreeOp::Create{{7, 3}, std::nullopt, {}}}),
       {ContainerID::Normal{7, 3, ContainerType::Map}}},
      {"tree move",
       std::make_shared<const TreeOp>(TreeOp{TreeOp::Move{{7, 3}, std::nullopt, {}}}),
       {}},
      {"insert of containers among values",
       InnerListOp::Insert{
           ValueSlice::from_values({QuomValue(text_child), int64_t{1}, QuomValue(map_child)}), 0},
       {text_child, map_child}},
      {"movable-list set", InnerListOp::Set{{7, 1}, QuomValue(map_child)}, {map_child}},
      {"deletion", DeleteSpanWithId{{7, 0}, {0, 2}}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<ContainerID> got;
    c.content.visit_created_children([&](const ContainerID& id) { got.push_back(id); });
    EXPECT_EQ(got, c.want);
  }
}

TEST(Op, OtherContentsNeverMerge) {
  RleVec<Op> ops;
  ops.push(Op{0, kMap, MapSet{"a", QuomValue()}});
  ops.push(Op{1, kMap, MapSet{"a", QuomValue()}});
  auto tree = std::make_shared<const TreeOp>(TreeOp{TreeOp::Delete{{1, 0}}});
  ops.push(Op{2, kMap, tree});
  ops.push(Op{3, kMap, tree});
  EXPECT_EQ(ops.size(), 4u);
  // A copy shares the tree op.
  Op copy = ops[2];
  EXPECT_EQ(copy.content.as_tree(), tree.get());
}

TEST(Op, JoinedLengthMustFitACounter) {
  constexpr Counter kMax = std::numeric_limits<Counter>::max();
  Op a = del(0, 5, kMax - 1, 0);
  Op b = del(kMax - 1, 5, 2, kMax - 1);
  EXPECT_FALSE(a.is_mergable(b));
}

TEST(Op, DecodedOpsMustFitCounters) {
  constexpr Counter kMax = std::numeric_limits<Counter>::max();
  // Pending slices of n values: long ones cost no memory.
  auto big = [](uint32_t n) -> InnerContent {
    return InnerListOp::Insert{ValueSlice::from_shared(CowPtr<QuomList>::make(), 0, n), 0};
  };
  EXPECT_THAT(Op::from_decoded(0, kList, big(10)), IsOk());
  EXPECT_THAT(Op::from_decoded(0, kList, big(static_cast<uint32_t>(kMax))), IsOk());
  EXPECT_THAT(Op::from_decoded(0, kList, big(static_cast<uint32_t>(kMax) + 1)),
              IsErr(QuomError(QuomError::DecodeDataCorruptionError{})));
  EXPECT_THAT(Op::from_decoded(kMax - 9, kList, big(10)),
              IsErr(QuomError(QuomError::DecodeDataCorruptionError{})));
  EXPECT_THAT(Op::from_decoded(kMax - 10, kList, big(10)), IsOk());
  EXPECT_THAT(Op::from_decoded(kMax, kMap, MapSet{"k", std::nullopt}),
              IsErr(QuomError(QuomError::DecodeDataCorruptionError{})));
}

TEST(Op, DebugTexts) {
  Typing t;
  EXPECT_EQ(debug_string(text(1, t.type("a\"b"), 3, 2).content),
            "List(InsertText { slice: \"a\\\"b\", unicode_len: 3, pos: 2 })");
  EXPECT_EQ(debug_string(InnerContent(MapSet{"k", std::nullopt})),
            "Map(MapSet { key: InternalString(\"k\"), value: None })");
  EXPECT_EQ(debug_string(InnerContent(InnerListOp::Move{1, {2, 3}, 0})),
            "List(Move { from: 1, elem_id: L3@2, to: 0 })");
  EXPECT_EQ(debug_string(InnerContent(InnerListOp::StyleEnd{})), "List(StyleEnd)");
  auto value = std::make_shared<const OwnedValue>(OwnedValue::I64{-1});
  EXPECT_EQ(debug_string(InnerContent(FutureInnerContent{{3, value}})),
            "Future(Unknown { prop: 3, value: I64(-1) })");
  EXPECT_EQ(debug_string(del(0, 5, -2, 3).content),
            "List(Delete(DeleteSpanWithId { id_start: 3@1, span: DeleteSpan { pos: 5, signed_len: "
            "-2 } }))");
}

TEST(OpDeathTest, BrokenContractsStop) {
  Op op = insert_one(10, 0);
  EXPECT_DEATH((void)op.slice(1, 1), "1 should be greater than 1");
  EXPECT_DEATH((void)op.slice(0, 2), "assertion failed: to <= self.atom_len\\(\\)");
  Op map{0, kMap, MapSet{"k", std::nullopt}};
  EXPECT_DEATH((void)map.content.slice(0, 2), "assertion failed: from == 0 && to == 1");
  InnerContent move = InnerListOp::Move{0, {1, 2}, 3};
  EXPECT_DEATH((void)move.slice(1, 2), "assertion failed: from == 0 && to == 1");
  Typing t;
  Op txt = text(0, t.type("ab"), 2, 0);
  EXPECT_DEATH((void)txt.content.slice(1, 3), "unicode index should be valid");
  EXPECT_DEATH((void)op.content.estimate_storage_size(ContainerType::Map),
               "internal error: entered unreachable code");
  InnerListOp end = InnerListOp::StyleEnd{};
  EXPECT_DEATH(op.content.as_list()->merge(end), "internal error: entered unreachable code");
  EXPECT_DEATH(op.merge(map), "internal error: entered unreachable code");
}

}  // namespace op_test_local
}  // namespace
}  // namespace quom
