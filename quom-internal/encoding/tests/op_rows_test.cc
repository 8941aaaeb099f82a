// Op rows and delete start ids as column records, and decode_op for every container kind.
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/op_decode.h"
#include "quom-internal/encoding/op_rows.h"

namespace quom {
namespace {
namespace op_rows_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;

std::string hex(std::string_view spaced) {
  return to_hex(hex_bytes(spaced));
}

const QuomError kCorrupt = QuomError::DecodeDataCorruptionError{};
constexpr PeerID kPeer = 7;
constexpr PeerID kOther = 9;

TEST(EncodedOps, GoldenBytesAndRoundTrip) {
  // Columns: container index 0, 0 (one repeat run of difference 0); prop 0, 3 (a literal run of
  // the differences 0 and 3); value types 5, 9 and lengths 3, 1 (literal runs).
  const std::vector<EncodedOp> rows = {{0, 0, 5, 3}, {0, 3, 9, 1}};
  Bytes bytes = EncodedOps::encode(rows);
  EXPECT_EQ(to_hex(bytes), hex("01 04 02 04 00 03 03 00 06 03 03 05 09 03 03 03 01"));
  auto it = EncodedOps::decode_iter(bytes);
  ASSERT_THAT(it, IsOk());
  std::vector<EncodedOp> read;
  while (true) {
    auto row = it->next();
    ASSERT_THAT(row, IsOk());
    if (!*row) break;
    read.push_back(**row);
  }
  EXPECT_EQ(read, rows);
}

TEST(EncodedOps, ShortestColumnDecidesTheRowCount) {
  // Two container indexes, one prop, two value types, two lengths: one row.
  Bytes bytes = hex_bytes("01 04 02 04 00 02 01 0A 02 04 05 02 04 01");
  auto it = EncodedOps::decode_iter(bytes);
  ASSERT_THAT(it, IsOk());
  auto first = it->next();
  ASSERT_THAT(first, IsOk());
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(**first, (EncodedOp{0, 5, 5, 1}));
  auto second = it->next();
  ASSERT_THAT(second, IsOk());
  EXPECT_FALSE(second->has_value());
}

TEST(EncodedOps, FaultsInsideAColumnAppearAtTheirRow) {
  // The container index column holds one value and then a zero run header.
  Bytes bytes = hex_bytes("01 04 04 01 00 00 00 02 04 00 02 04 05 02 04 01");
  auto it = EncodedOps::decode_iter(bytes);
  ASSERT_THAT(it, IsOk());
  EXPECT_THAT(it->next(), IsOk());
  auto second = it->next();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, ColumnarErrorKind::kColumnDecode);
}

TEST(EncodedDeleteStartIds, RoundTripKeepsSignedLengths) {
  const std::vector<EncodedDeleteStartId> ids = {{0, 0, -1}, {2, 40, 5}, {1, -3, -2}};
  Bytes bytes = EncodedDeleteStartIds::encode(ids);
  auto read = EncodedDeleteStartIds::decode(bytes);
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(*read, ids);
  // One id (0, 0, -1): each column a literal run of one difference.
  EXPECT_EQ(to_hex(EncodedDeleteStartIds::encode(std::vector<EncodedDeleteStartId>{{0, 0, -1}})),
            hex("01 03 02 01 00 02 01 00 02 01 01"));
}

// The tables and buffers decode_op reads against.
struct OpDecodeFixture : ::testing::Test {
  std::vector<PeerID> peers = {kPeer, kOther, kDeletedTreeParentPeer};
  std::vector<InternalString> keys = {InternalString("a"), InternalString("b")};
  std::vector<FractionalIndex> positions = {FractionalIndex::from_bytes(hex_bytes("80"))};
  DeleteStartIdQueue delete_ids{{{1, 20, -3}, {0, 4, 2}}};
  DecodedBlockBuffers buffers{64};

  Result<InnerContent, QuomError> decode(ContainerType kind, const OwnedValue& value, int32_t prop,
                                         Counter op_counter = 10) {
    ContainerID cid = ContainerID::Normal{kOther, 1, kind};
    return decode_op(cid, value, delete_ids, buffers, peers, keys, positions, prop, kPeer,
                     op_counter);
  }
};

OwnedValue quom_value(QuomValue v) {
  return OwnedValue::QuomValue{std::move(v)};
}

TEST_F(OpDecodeFixture, ValueKindsAContainerKindDoesNotTakeAreCorruption) {
  struct Case {
    const char* name;
    ContainerType kind;
    OwnedValue value;
    int32_t prop;
  };
  const std::vector<Case> cases = {
      {"text op with a QuomValue", ContainerType::Text, quom_value(QuomValue(QuomList{})), 0},
      {"text op with ListMove", ContainerType::Text, OwnedValue::ListMove{0, 0, 1}, 0},
      {"list insert of a Map", ContainerType::List, quom_value(QuomValue(QuomMap{})), 0},
      {"list insert of a string", ContainerType::List, quom_value(QuomValue("x")), 0},
      {"list op with ListSet", ContainerType::List, OwnedValue::ListSet{0, 1, QuomValue()}, 0},
      {"map op with Str", ContainerType::Map, OwnedValue::Str{QuomStringValue("x")}, 0},
      {"map prop equal to the key count", ContainerType::Map, OwnedValue::DeleteOnce{}, 2},
      {"negative map prop", ContainerType::Map, OwnedValue::DeleteOnce{}, -1},
      {"tree op with TreeMove", ContainerType::Tree, OwnedValue::EncodedTreeMove{0, true, 0, 0}, 0},
      {"tree target peer out of range", ContainerType::Tree,
       OwnedValue::RawTreeMove{3, 0, true, 0, 0, 0}, 0},
      {"tree position out of range", ContainerType::Tree,
       OwnedValue::RawTreeMove{0, 10, true, 0, 0, 1}, 0},
      {"list move peer out of range", ContainerType::MovableList, OwnedValue::ListMove{0, 3, 1}, 0},
      {"list set peer out of range", ContainerType::MovableList,
       OwnedValue::ListSet{3, 1, QuomValue()}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(decode(c.kind, c.value, c.prop), IsErr(kCorrupt));
  }
}

bool is_position_error(const Result<InnerContent, QuomError>& r) {
  if (r.ok()) return false;
  const auto* e = r.error().get_if<QuomError::DecodeError>();
  return e && e->message.starts_with("Sequence op position is out of range: ");
}

TEST_F(OpDecodeFixture, SequencePositionsMustLieBelowTheLimit) {
  struct Case {
    const char* name;
    ContainerType kind;
    OwnedValue value;
    int32_t prop;
    bool in_range;
  };
  const OwnedValue text = OwnedValue::Str{QuomStringValue("hé")};
  const OwnedValue values = quom_value(QuomValue(QuomList{QuomValue(1)}));
  const std::vector<Case> cases = {
      {"text insert at the last position", ContainerType::Text, text, 1073741822, true},
      {"text insert at the limit", ContainerType::Text, text, 1073741823, false},
      {"text insert at a negative position", ContainerType::Text, text, -1, false},
      {"list insert at the last position", ContainerType::List, values, 1073741822, true},
      {"list insert at the limit", ContainerType::List, values, 1073741823, false},
      {"mark ending at the limit", ContainerType::Text,
       OwnedValue::MarkStart{1, InternalString("b"), QuomValue(true), 0x84}, 1073741822, false},
      {"mark ending before the limit", ContainerType::Text,
       OwnedValue::MarkStart{1, InternalString("b"), QuomValue(true), 0x84}, 1073741821, true},
      {"move from the limit", ContainerType::MovableList, OwnedValue::ListMove{1073741823, 0, 1}, 0,
       false},
      {"move to the limit", ContainerType::MovableList, OwnedValue::ListMove{0, 0, 1}, 1073741823,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode(c.kind, c.value, c.prop);
    if (c.in_range) {
      EXPECT_THAT(r, IsOk());
    } else {
      EXPECT_TRUE(is_position_error(r))
          << (r.ok() ? std::string("ok") : ::testing::PrintToString(r.error()));
    }
  }
}

TEST_F(OpDecodeFixture, DeletionsTakeTheNextStartIdAndCheckBothEnds) {
  // The first start id: peer 1 (kOther), counter 20, signed length -3. At pos 5 it deletes 3..5.
  auto first = decode(ContainerType::Text, OwnedValue::DeleteSeq{}, 5);
  ASSERT_THAT(first, IsOk());
  const auto* del = first->as_list()->get_if<DeleteSpanWithId>();
  ASSERT_NE(del, nullptr);
  EXPECT_EQ(*del, (DeleteSpanWithId{ID{kOther, 20}, DeleteSpan{5, -3}}));
  // The second (peer 0, counter 4, length 2) at pos 1073741821 ends at the last position.
  EXPECT_THAT(decode(ContainerType::List, OwnedValue::DeleteSeq{}, 1073741821), IsOk());
  EXPECT_THAT(decode(ContainerType::MovableList, OwnedValue::DeleteSeq{}, 0), IsErr(kCorrupt))
      << "no start id left";
}

TEST_F(OpDecodeFixture, BackwardDeletionBelowZeroIsOutOfRange) {
  // pos 1, signed length -3 would delete -1..1.
  delete_ids = DeleteStartIdQueue({{0, 0, -3}});
  EXPECT_TRUE(is_position_error(decode(ContainerType::Text, OwnedValue::DeleteSeq{}, 1)));
}

TEST_F(OpDecodeFixture, DeletionStartPeerOutOfRangeIsCorruption) {
  delete_ids = DeleteStartIdQueue({{3, 0, 1}});
  EXPECT_THAT(decode(ContainerType::Text, OwnedValue::DeleteSeq{}, 0), IsErr(kCorrupt));
}

TEST_F(OpDecodeFixture, TreeOpsByTargetAndParent) {
  struct Case {
    const char* name;
    OwnedValue::RawTreeMove raw;
    Counter op_counter;
    const char* expected;  // the TreeOp alternative
  };
  const std::vector<Case> cases = {
      {"target is the op's own id", {0, 10, true, 0, 0, 0}, 10, "create"},
      {"same bytes in another op", {0, 10, true, 0, 0, 0}, 11, "move"},
      {"under a node", {1, 3, false, 1, 2, 0}, 10, "move"},
      {"under the deleted root, position index out of range",
       {1, 3, false, 2, 2147483647, 99},
       10,
       "delete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode(ContainerType::Tree, c.raw, 0, c.op_counter);
    ASSERT_THAT(r, IsOk());
    const TreeOp* tree = r->as_tree();
    ASSERT_NE(tree, nullptr);
    const std::string expected = c.expected;
    if (expected == "create") {
      const auto* create = std::get_if<TreeOp::Create>(&tree->variant);
      ASSERT_NE(create, nullptr);
      EXPECT_EQ(create->target, (TreeID{kPeer, 10}));
      EXPECT_FALSE(create->parent.has_value());
      EXPECT_EQ(create->position, positions[0]);
    } else if (expected == "move") {
      const auto* move = std::get_if<TreeOp::Move>(&tree->variant);
      ASSERT_NE(move, nullptr);
      EXPECT_EQ(move->target, (TreeID{peers[c.raw.subject_peer_idx], c.raw.subject_cnt}));
      if (!c.raw.is_parent_null) {
        EXPECT_EQ(move->parent, (TreeID{kOther, 2}));
      }
    } else {
      const auto* del = std::get_if<TreeOp::Delete>(&tree->variant);
      ASSERT_NE(del, nullptr);
      EXPECT_EQ(del->target, (TreeID{kOther, 3}));
    }
  }
}

TEST_F(OpDecodeFixture, UnknownKindsKeepTheirValueAndTakeNoStartId) {
  ContainerType unknown = ContainerType::Unknown(9);
  auto future = decode(unknown, OwnedValue::DeleteSeq{}, 4);
  ASSERT_THAT(future, IsOk());
  const FutureInnerContent* f = future->as_future();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->unknown.prop, 4);
  EXPECT_EQ(*f->unknown.value, OwnedValue(OwnedValue::DeleteSeq{}));
  // The start ids are still there for the text deletion that follows.
  auto del = decode(ContainerType::Text, OwnedValue::DeleteSeq{}, 5);
  ASSERT_THAT(del, IsOk());
  EXPECT_EQ(del->as_list()->get_if<DeleteSpanWithId>()->id_start, (ID{kOther, 20}));
}

TEST_F(OpDecodeFixture, MapSetsAndStyleAnchors) {
  auto set = decode(ContainerType::Map, quom_value(QuomValue(1.5)), 1);
  ASSERT_THAT(set, IsOk());
  EXPECT_EQ(set->as_map()->key, InternalString("b"));
  EXPECT_EQ(set->as_map()->value, QuomValue(1.5));
  auto del = decode(ContainerType::Map, OwnedValue::DeleteOnce{}, 0);
  ASSERT_THAT(del, IsOk());
  EXPECT_FALSE(del->as_map()->value.has_value());

  auto start = decode(ContainerType::Text,
                      OwnedValue::MarkStart{4, InternalString("bold"), QuomValue(true), 0x84}, 2);
  ASSERT_THAT(start, IsOk());
  const auto* s = start->as_list()->get_if<InnerListOp::StyleStart>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->start, 2u);
  EXPECT_EQ(s->end, 6u);
  EXPECT_EQ(s->key, InternalString("bold"));
  EXPECT_EQ(s->info.to_byte(), 0x84);
  auto end = decode(ContainerType::Text, OwnedValue::Null{}, 0);
  ASSERT_THAT(end, IsOk());
  EXPECT_NE(end->as_list()->get_if<InnerListOp::StyleEnd>(), nullptr);
}

TEST(DecodedBlockBuffers, InsertsShareOneListAfterFinish) {
  DecodedBlockBuffers buffers(16);
  auto a = buffers.push_values(QuomList{QuomValue(1), QuomValue(2)});
  auto b = buffers.push_values(QuomList{QuomValue("x")});
  ASSERT_THAT(a, IsOk());
  ASSERT_THAT(b, IsOk());
  EXPECT_TRUE(a->is_pending());
  auto hello = buffers.push_text("hé");
  auto world = buffers.push_text("llo");
  ASSERT_THAT(hello, IsOk());
  ASSERT_THAT(world, IsOk());
  EXPECT_TRUE(hello->can_merge(*world)) << "one text buffer, back to back";

  std::vector<Op> ops;
  ops.push_back(Op{0, ContainerIdx::from_u32(1), InnerListOp::Insert{*a, 0}});
  ops.push_back(Op{2, ContainerIdx::from_u32(1), InnerListOp::Insert{*b, 2}});
  buffers.finish([&](const auto& repoint) {
    for (Op& op : ops) repoint(op);
  });
  const auto& first = ops[0].content.as_list()->get_if<InnerListOp::Insert>()->slice;
  const auto& second = ops[1].content.as_list()->get_if<InnerListOp::Insert>()->slice;
  ASSERT_FALSE(first.is_pending());
  EXPECT_EQ(std::vector<QuomValue>(first.values().begin(), first.values().end()),
            (QuomList{QuomValue(1), QuomValue(2)}));
  ASSERT_EQ(second.values().size(), 1u);
  EXPECT_EQ(second.values()[0], QuomValue("x"));
  EXPECT_TRUE(first.shared()->list.ptr_eq(second.shared()->list));
  EXPECT_EQ(hello->bytes(), "hé");
}

}  // namespace op_rows_test_local
}  // namespace
}  // namespace quom
