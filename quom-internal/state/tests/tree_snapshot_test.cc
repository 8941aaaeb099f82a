// The stored body of tree states: the bytes of the format, every fault the reader names, the
// restored sibling order, and round trips of random trees with deleted nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/columnar/column_record.h"
#include "quom-internal/encoding/position_arena.h"
#include "quom-internal/state/container_wrapper.h"
#include "quom-internal/state/entry_readers.h"
#include "quom-internal/state/state_texts.h"
#include "quom-internal/state/tests/snapshot_test_util.h"
#include "quom-internal/state/tests/state_test_util.h"
#include "quom-internal/state/tests/tree_test_util.h"
#include "quom-internal/state/tree_state_snapshot.h"

namespace quom {
namespace {
namespace tree_snapshot_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using state_test::body_of;
using state_test::hex;
using tree_test::bfs_dump;
using tree_test::expect_consistent;
using tree_test::node;
using tree_test::pos;
using Snapshot = FastStateSnapshot<TreeState>;

const ContainerIdx kIdx = ContainerIdx::from_index_and_type(0, ContainerType::Tree);

Result<TreeState, QuomError> decode_body(BytesView body, bool check_only = false,
                                         ContainerIdx idx = kIdx) {
  StateDecodeContext ctx;
  ctx.check_only = check_only;
  return Snapshot::decode_snapshot_fast(idx, QuomValue(), body, ctx);
}

QuomError failed(std::string what) {
  return QuomError::DecodeError{"Decode tree state failed: " + std::move(what)};
}

void expect_same_tree(const TreeState& a, const TreeState& b) {
  EXPECT_EQ(bfs_dump(a), bfs_dump(b));
  EXPECT_EQ(a.get_value(), b.get_value());
  EXPECT_EQ(debug_string(a.to_diff({})), debug_string(b.to_diff({})));
  EXPECT_EQ(a.node_table().size(), b.node_table().size());
}

TEST(TreeSnapshot, EmptyTree) {
  const Bytes bytes = hex("00 | 04 | 02 00 00 | 05 00 00 00 00 01 00 | 00 | 00");
  EXPECT_EQ(to_hex(body_of(TreeState(kIdx))), to_hex(bytes));
  auto back = decode_body(bytes);
  ASSERT_THAT(back, IsOk());
  EXPECT_TRUE(back->is_state_empty());
  EXPECT_EQ(body_of(*back), bytes);
}

// A under the root, B under A, D deleted; B shares A's position, so two positions are stored.
TEST(TreeSnapshot, GoldenBodyWithEachKindOfParent) {
  TreeState t(kIdx);
  t._init_push_tree_node_in_order(node(0), TreeParentId::Root{}, IdFull{7, 0, 0}, pos({0x80}));
  t._init_push_tree_node_in_order(node(1), node(0), IdFull{7, 1, 1}, pos({0x80}));
  t._init_push_tree_node_in_order(node(2), TreeParentId::Deleted{}, IdFull{7, 3, 3}, pos({0x81}));
  const Bytes expected =
      hex("01 07 00 00 00 00 00 00 00 | 04"
          // ids: peer index 0 0 0, counter 0 1 2
          "| 02 | 02 06 00 | 04 01 00 04 02"
          // nodes: parent_ref 0 2 1, move peer 0 0 0, move counter 0 1 3, Lamport delta 0 0 0,
          // position index 0 0 1
          "| 05 | 04 05 00 04 01 | 02 06 00 | 04 05 00 02 04 | 02 06 00 | 04 03 00 00 01"
          // positions [80] [81]: prefix lengths 0 0 and the rests
          "| 0b 01 02 02 04 00 05 02 01 80 01 81 | 00");
  EXPECT_EQ(to_hex(body_of(t)), to_hex(expected));
  auto back = decode_body(expected);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(back->get_node(node(0))->parent, TreeParentId(TreeParentId::Root{}));
  EXPECT_EQ(back->get_node(node(1))->parent, TreeParentId(node(0)));
  EXPECT_EQ(back->get_node(node(2))->parent, TreeParentId(TreeParentId::Deleted{}));
  EXPECT_EQ(back->get_node(node(2))->last_move_op, (IdFull{7, 3, 3}));
  expect_same_tree(*back, t);
  EXPECT_EQ(body_of(*back), expected);
}

// A body written row by row, so faulty bodies can be made field by field.
struct RawBody {
  using Node = std::tuple<uint64_t, uint64_t, int32_t, int32_t, uint64_t>;
  std::vector<PeerID> peers{7};
  uint64_t field_count = 4;
  std::vector<std::pair<uint64_t, int32_t>> ids;
  // parent_ref, move peer index, move counter, Lamport delta, position index.
  std::vector<Node> nodes;
  std::vector<Bytes> positions{hex_bytes("80"), hex_bytes("81")};
  std::optional<Bytes> position_bytes;  // in place of the arena of `positions`

  Bytes bytes() const {
    ByteWriter w;
    write_peer_table(w, peers);
    w.len(field_count);
    ColumnRecordWriter<DeltaRleColumn<uint64_t>, DeltaRleColumn<int32_t>> id_rows;
    for (const auto& [p, c] : ids) id_rows.push(p, c);
    ColumnRecordWriter<DeltaRleColumn<uint64_t>, DeltaRleColumn<uint64_t>, DeltaRleColumn<int32_t>,
                       DeltaRleColumn<int32_t>, PlainSizeColumn>
        node_rows;
    for (const auto& [parent, p, c, d, at] : nodes) node_rows.push(parent, p, c, d, at);
    std::move(id_rows).write_group(w);
    if (field_count >= 2) std::move(node_rows).write_group(w);
    std::vector<BytesView> views(positions.begin(), positions.end());
    if (field_count >= 3)
      w.byte_string(position_bytes ? *position_bytes : PositionArena::encode(views));
    if (field_count >= 4) w.byte_string(BytesView());
    return w.take();
  }
};

// Two nodes under the root at positions 80 and 81, moved last by 7 at Lamports 0 and 1.
RawBody two_nodes() {
  RawBody b;
  b.ids = {{0, 0}, {0, 1}};
  b.nodes = {{0, 0, 0, 0, 0}, {0, 0, 1, 0, 1}};
  return b;
}

TEST(TreeSnapshot, RefusesFaultyBodies) {
  struct Case {
    const char* name;
    RawBody body;
    std::string error;
  };
  const auto with = [](auto edit) {
    RawBody b = two_nodes();
    edit(b);
    return b;
  };
  const std::string metadata_fault =
      "invalid metadata: " + state_text::columnar_display(ColumnarError(DecodeFailure::kShape));
  const Case cases[] = {
      {"parent_ref = rows + 2", with([](RawBody& b) { std::get<0>(b.nodes[1]) = 4; }),
       "parent index out of range"},
      {"position index = positions", with([](RawBody& b) { std::get<4>(b.nodes[1]) = 2; }),
       "fractional index out of range"},
      {"no positions at all", with([](RawBody& b) { b.positions.clear(); }),
       "fractional index out of range"},
      {"repeated id", with([](RawBody& b) { b.ids[1] = b.ids[0]; }), "duplicate node id"},
      {"3 ids over 2 nodes", with([](RawBody& b) {
         b.ids.push_back({0, 2});
       }),
       "node id/node length mismatch"},
      {"1 id over 2 nodes", with([](RawBody& b) { b.ids.pop_back(); }),
       "node id/node length mismatch"},
      {"own parent", with([](RawBody& b) { std::get<0>(b.nodes[0]) = 2; }), "parent cycle"},
      {"two nodes under each other", with([](RawBody& b) {
         std::get<0>(b.nodes[0]) = 3;
         std::get<0>(b.nodes[1]) = 2;
       }),
       "parent cycle"},
      {"same bytes, Lamport and peer", with([](RawBody& b) { b.nodes[1] = b.nodes[0]; }),
       "duplicate sibling position"},
      {"same key, out of order in between", with([](RawBody& b) {
         b.ids.push_back({0, 2});
         b.nodes = {{0, 0, 0, 0, 1}, {0, 0, 1, 0, 0}, {0, 0, 0, 0, 1}};
       }),
       "duplicate sibling position"},
      {"id peer index", with([](RawBody& b) { b.ids[1].first = 1; }), "peer index out of range"},
      {"move peer index", with([](RawBody& b) { std::get<1>(b.nodes[1]) = 1; }),
       "peer index out of range"},
      {"negative id counter", with([](RawBody& b) { b.ids[1].second = -1; }), "negative counter"},
      {"negative move counter", with([](RawBody& b) { std::get<2>(b.nodes[1]) = -1; }),
       "negative counter"},
      {"negative Lamport", with([](RawBody& b) { std::get<3>(b.nodes[1]) = -2; }),
       "negative lamport"},
      {"field count 3", with([](RawBody& b) { b.field_count = 3; }), metadata_fault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(decode_body(c.body.bytes()), IsErr(failed(c.error)));
    EXPECT_THAT(decode_body(c.body.bytes(), /*check_only=*/true), IsErr(failed(c.error)));
  }
}

TEST(TreeSnapshot, ColumnFaultsComeBeforeLaterChecks) {
  const std::string column_fault = "invalid metadata: " + state_text::failing_column_display();
  // A zero run header in the ids' counter column, behind the rows the nodes use: the whole
  // column is checked, and its fault comes before the count mismatch and the id checks.
  RawBody b = two_nodes();
  b.ids = {{0, 0}, {0, 1}, {0, 2}, {0, 2}};
  Bytes bytes = b.bytes();
  // The counter column 0 1 2 2 is the groups (-1: 0) (2: 1) (-1: 0); make the third header zero.
  const Bytes counter_column = hex_bytes("06 01 00 04 02 01 00");
  auto at = std::search(bytes.begin(), bytes.end(), counter_column.begin(), counter_column.end());
  ASSERT_NE(at, bytes.end());
  at[5] = 0x00;
  EXPECT_THAT(decode_body(bytes), IsErr(failed(column_fault)));
  // A column longer than the bytes that remain.
  EXPECT_THAT(decode_body(hex_bytes("00 04 02 09 00")),
              IsErr(failed("invalid metadata: " + state_text::columnar_display(ColumnarError(
                                                      DecodeFailure::kUnexpectedEnd)))));
  // The position arena's own faults, and its field count read only when there are bytes.
  RawBody bad_arena = two_nodes();
  bad_arena.position_bytes = hex_bytes("00");
  EXPECT_FALSE(decode_body(bad_arena.bytes()).ok());
}

// One long position, then rows that each repeat it with one more byte: a few bytes per row, but
// each rebuilt position is 4 KiB long.
TEST(TreeSnapshot, RefusesPositionsTooLongToRebuild) {
  ColumnRecordWriter<RleColumn<uint64_t>, PlainColumn> arena;
  const Bytes first(4096, 0x80);
  arena.push(0, first);
  const Bytes one{0x81};
  for (int i = 0; i < 16'400; ++i) arena.push(4096, one);
  RawBody b = two_nodes();
  b.position_bytes = std::move(arena).finish();
  EXPECT_THAT(decode_body(b.bytes()), IsErr(failed("positions too long")));
}

TEST(TreeSnapshot, SiblingOrderIsRestored) {
  // Equal position bytes, different last-move Lamports: the Lamport orders them, whichever row
  // comes first.
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    RawBody b;
    b.ids = {{0, 0}, {0, 1}};
    b.nodes = {{0, 0, 0, 5, 0}, {0, 0, 1, 1, 0}};  // Lamports 5 and 2
    if (reversed) {
      std::swap(b.ids[0], b.ids[1]);
      std::swap(b.nodes[0], b.nodes[1]);
    }
    auto t = decode_body(b.bytes());
    ASSERT_THAT(t, IsOk());
    expect_consistent(*t);
    EXPECT_EQ(t->get_index_by_tree_id(node(1)), 0u);
    EXPECT_EQ(t->get_index_by_tree_id(node(0)), 1u);
  }
  // Siblings stored out of position order, each with a child: sorted and accepted; the encoder
  // writes them back in sibling order.
  RawBody b;
  b.ids = {{0, 0}, {0, 1}, {0, 2}, {0, 3}};
  b.positions = {hex_bytes("80"), hex_bytes("81"), hex_bytes("82")};
  b.nodes = {{0, 0, 0, 0, 2}, {0, 0, 1, 0, 1}, {2, 0, 2, 0, 0}, {3, 0, 3, 0, 0}};
  auto t = decode_body(b.bytes());
  ASSERT_THAT(t, IsOk());
  expect_consistent(*t);
  EXPECT_EQ(t->get_index_by_tree_id(node(1)), 0u);
  EXPECT_EQ(t->get_index_by_tree_id(node(0)), 1u);
  EXPECT_EQ(t->get_node(node(2))->parent, TreeParentId(node(0)));
  const Bytes canonical = body_of(*t);
  EXPECT_NE(canonical, b.bytes());
  auto again = decode_body(canonical);
  ASSERT_THAT(again, IsOk());
  expect_same_tree(*again, *t);
  EXPECT_EQ(body_of(*again), canonical);
}

// A row with the deleted root's own id stands for the deleted root as a parent.
TEST(TreeSnapshot, ParentRowWithTheDeletedRootsIdIsTheDeletedRoot) {
  RawBody b;
  b.peers = {7, kDeletedTreeRoot.peer};
  b.ids = {{1, kDeletedTreeRoot.counter}, {0, 1}};
  b.nodes = {{0, 0, 0, 0, 0}, {2, 0, 1, 0, 1}};
  auto t = decode_body(b.bytes());
  ASSERT_THAT(t, IsOk());
  EXPECT_EQ(t->get_node(node(1))->parent, TreeParentId(TreeParentId::Deleted{}));
  EXPECT_EQ(t->node_table().size(), 1u);  // the row itself is no node
  expect_consistent(*t);
  auto again = decode_body(body_of(*t));
  ASSERT_THAT(again, IsOk());
  expect_same_tree(*again, *t);
}

// Beside a history, a node the history never created, or a move it never made, is refused: a
// checkout that places the node its ids belong to would find its place held.
TEST(TreeSnapshot, IdsOutsideTheHistoryAreRefused) {
  RawBody b;
  b.ids = {{0, 0}, {0, 1}};
  b.nodes = {{0, 0, 0, 0, 0}, {2, 0, 4, 0, 1}};  // node 1 last moved by op 4@7
  const Bytes body = b.bytes();
  VersionVector vv;
  const struct {
    Counter covered;
    bool ok;
  } kCases[] = {{5, true}, {4, false}, {1, false}, {0, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.covered);
    vv.set(7, c.covered);
    for (const bool check_only : {true, false}) {
      StateDecodeContext ctx;
      ctx.check_only = check_only;
      ctx.covered = &vv;
      Result<TreeState, QuomError> t = Snapshot::decode_snapshot_fast(kIdx, QuomValue(), body, ctx);
      if (c.ok) {
        EXPECT_THAT(t, IsOk());
      } else {
        EXPECT_THAT(t, IsErr(failed("node or move outside the history")));
      }
    }
  }
  // Without a history the ids are taken as they stand.
  EXPECT_THAT(decode_body(body), IsOk());
}

TEST(TreeSnapshot, CheckOnlyBuildsNothing) {
  auto t = decode_body(two_nodes().bytes(), /*check_only=*/true);
  ASSERT_THAT(t, IsOk());
  EXPECT_TRUE(t->is_state_empty());
}

// A create under a node, a move, a delete and a create at the root by a fresh peer; every state
// takes them without stopping, refused moves included.
void edit_locally(TreeState& t, std::mt19937& rng) {
  std::vector<TreeID> known = t.nodes();
  std::sort(known.begin(), known.end());
  Counter counter = 0;
  const auto apply = [&](TreeOp::Variant v) {
    const RawOp raw = state_test::raw_op(t.idx(), ID{99, counter}, 0x40000000 + counter,
                                         std::make_shared<const TreeOp>(TreeOp{std::move(v)}));
    (void)t.apply_local_op(raw, state_test::unused_op());
    ++counter;
  };
  const auto fresh = [&] { return TreeID{99, counter}; };
  const auto position = [&] { return pos({static_cast<uint8_t>(0x7f + rng() % 3)}); };
  if (!known.empty()) {
    const auto pick = [&] { return known[rng() % known.size()]; };
    apply(TreeOp::Create{fresh(), pick(), position()});
    apply(TreeOp::Move{pick(), pick(), position()});
    apply(TreeOp::Move{pick(), std::nullopt, position()});
    apply(TreeOp::Delete{pick()});
  }
  apply(TreeOp::Create{fresh(), std::nullopt, position()});
  expect_consistent(t);
  (void)t.get_value();
  (void)t.to_diff({});
}

// Nodes created, moved and deleted through checked moves, some deleted without a position (as a
// local delete leaves them), by three peers.
TreeState random_tree(std::mt19937& rng, int n) {
  TreeState t(kIdx);
  std::vector<TreeID> ids;
  Lamport lamport = 0;
  for (int i = 0; i < n; ++i) {
    const PeerID peer = 1 + rng() % 3;
    const auto position = [&] { return pos({static_cast<uint8_t>(0x7e + rng() % 5), 0x80}); };
    const int kind = static_cast<int>(rng() % 10);
    if (ids.empty() || kind < 5) {
      const TreeID id{peer, i};
      const TreeParentId parent =
          ids.empty() || kind < 2 ? TreeParentId(TreeParentId::Root{}) : ids[rng() % ids.size()];
      EXPECT_THAT(t.mov(id, parent, IdFull{peer, lamport++, i}, position(), true), IsOk());
      ids.push_back(id);
    } else if (kind < 8) {
      (void)t.mov(ids[rng() % ids.size()], ids[rng() % ids.size()], IdFull{peer, lamport++, i},
                  position(), true);
    } else {
      const std::optional<FractionalIndex> at =
          kind == 8 ? std::optional(position()) : std::nullopt;
      (void)t.mov(ids[rng() % ids.size()], TreeParentId::Deleted{}, IdFull{peer, lamport++, i}, at,
                  true);
    }
  }
  return t;
}

TEST(TreeSnapshot, RandomTreesRoundTrip) {
  std::mt19937 rng(17);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    TreeState t = random_tree(rng, round * 9);
    const Bytes once = body_of(t);
    auto back = decode_body(once);
    ASSERT_THAT(back, IsOk());
    expect_consistent(*back);
    expect_same_tree(*back, t);
    EXPECT_EQ(body_of(*back), once);
    // The same edits on both copies keep them equal.
    std::mt19937 a(round), b(round);
    edit_locally(t, a);
    edit_locally(*back, b);
    expect_same_tree(*back, t);
  }
}

// Cut and bit-flipped bodies decode to an error or to a sound state that later ops cannot stop.
TEST(TreeSnapshot, DamagedBodiesNeverBreakTheState) {
  std::mt19937 rng(5);
  const Bytes body = body_of(random_tree(rng, 40));
  const auto check = [&](BytesView b) {
    auto r = decode_body(b);
    EXPECT_EQ(decode_body(b, /*check_only=*/true).ok(), r.ok());
    if (!r.ok()) return;
    expect_consistent(*r);
    auto again = decode_body(body_of(*r));
    ASSERT_THAT(again, IsOk());
    expect_same_tree(*again, *r);
    edit_locally(*r, rng);
  };
  state_test::for_each_damaged(body, check);
}

TEST(TreeSnapshot, WholeEntryThroughTheWrapper) {
  SharedArena arena;
  const ContainerIdx idx =
      arena.register_container(ContainerID::new_root("t", ContainerType::Tree));
  std::mt19937 rng(3);
  const TreeState model = random_tree(rng, 60);
  auto decoded = decode_body(body_of(model), false, idx);
  ASSERT_THAT(decoded, IsOk());
  auto original = std::make_unique<TreeState>(std::move(decoded).value());
  const Bytes entry = ContainerWrapper::from_state(State(std::move(original)), arena).encode();
  EXPECT_EQ(entry[0], 3);  // the Tree kind's byte code

  // The value stage already builds the state; the state stage has nothing left to do.
  auto w = ContainerWrapper::try_new_from_bytes(kv::SharedBytes(entry));
  ASSERT_THAT(w, IsOk());
  ASSERT_THAT(w->decode_value(idx, StateDecodeContext{}), IsOk());
  ASSERT_NE(w->state(), nullptr);
  EXPECT_EQ(w->state()->as<TreeState>()->get_value(), model.get_value());
  ASSERT_THAT(w->decode_state(idx, StateDecodeContext{}), IsOk());
  EXPECT_EQ(w->encode(), entry);

  // A check-only read keeps the wrapper lazy, and refuses what a full read refuses.
  StateDecodeContext check;
  check.check_only = true;
  auto lazy = ContainerWrapper::try_new_from_bytes(kv::SharedBytes(entry));
  ASSERT_THAT(lazy->decode_state(idx, check), IsOk());
  EXPECT_EQ(lazy->state(), nullptr);
  EXPECT_EQ(lazy->encode(), entry);
  Bytes cut(entry.begin(), entry.end() - 1);
  auto bad = ContainerWrapper::try_new_from_bytes(kv::SharedBytes(cut));
  ASSERT_THAT(bad, IsOk());
  EXPECT_FALSE(bad->decode_value(idx, check).ok());
  EXPECT_FALSE(bad->decode_state(idx, StateDecodeContext{}).ok());
  EXPECT_EQ(bad->state(), nullptr);
}

}  // namespace tree_snapshot_test_local
}  // namespace
}  // namespace quom
