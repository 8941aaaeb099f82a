// The stored body of movable list states: the bytes of the format, every fault the reader names,
// and round trips of random states with dead, moved and set items.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/delta/movable_list_delta.h"
#include "quom-internal/encoding/columnar/column_record.h"
#include "quom-internal/state/container_wrapper.h"
#include "quom-internal/state/entry_readers.h"
#include "quom-internal/state/movable_list_state_snapshot.h"
#include "quom-internal/state/state_texts.h"
#include "quom-internal/state/tests/snapshot_test_util.h"
#include "quom-internal/state/tests/state_test_util.h"

namespace quom {
namespace {
namespace movable_list_snapshot_test_local {

using movable_list::Element;
using movable_list::ListItem;
using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using state_test::body_of;
using state_test::hex;
using Snapshot = FastStateSnapshot<MovableListState>;

const ContainerIdx kIdx = ContainerIdx::from_index_and_type(0, ContainerType::MovableList);

Result<MovableListState, QuomError> decode_body(BytesView body) {
  auto [value, used] = QUOM_TRY(Snapshot::decode_value(body));
  return Snapshot::decode_snapshot_fast(kIdx, value.to_quom_value(), body.subspan(used),
                                        StateDecodeContext{});
}

QuomError failed(std::string what) {
  return QuomError::DecodeError{"Decode movable list state failed: " + std::move(what)};
}

// An alive item whose element has the given id and last-set id.
void push_alive(MovableListState& s, IdFull item, IdLp elem, IdLp last_set, QuomValue v) {
  s.push_inner(item, std::pair{CompactIdLp::from(elem), Element{std::move(v), last_set, {}}});
}

std::string values_hex(std::vector<QuomValue> values) {
  ByteWriter w;
  w.len(values.size());
  for (const QuomValue& v : values) v.serialize(w);
  return to_hex(w.take());
}

TEST(MovableListSnapshot, EmptyList) {
  const Bytes bytes =
      hex_bytes("00 00 04 03 02 01 00 02 00 01 02 00 01 03 00 00 00 02 00 00 02 00 00");
  EXPECT_EQ(body_of(MovableListState(kIdx)), bytes);
  auto back = decode_body(bytes);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(back->len(), 0u);
  EXPECT_EQ(back->include_dead_len(), 0u);
}

// Bodies laid out by hand: values, peer 7 (and 8), then the four row vectors.
TEST(MovableListSnapshot, GoldenBodies) {
  const std::string peer7 = "07 00 00 00 00 00 00 00";
  const std::string peer8 = "08 00 00 00 00 00 00 00";
  struct Case {
    const char* name;
    void (*build)(MovableListState&);
    std::vector<QuomValue> values;
    std::string meta;
  };
  const Case cases[] = {
      {"never moved or set",
       [](MovableListState& s) {
         for (int i = 0; i < 3; ++i) {
           const IdFull id{7, static_cast<Lamport>(i), i};
           push_alive(s, id, id.idlp(), id.idlp(), QuomValue(i + 1));
         }
       },
       {QuomValue(1), QuomValue(2), QuomValue(3)},
       "01 " + peer7 +
           " 04 | 03 02 08 00 02 00 04 02 00 04 | 03 02 06 00 04 01 00 04 02 02 06 00 | 02 00 00 |"
           " 02 00 00"},
      {"moved once",
       [](MovableListState& s) {
         push_alive(s, IdFull{7, 0, 0}, IdLp{7, 0}, IdLp{7, 0}, QuomValue(1));
         s.push_inner(IdFull{7, 1, 1}, std::nullopt);  // where 7@1 stood
         push_alive(s, IdFull{7, 2, 2}, IdLp{7, 1}, IdLp{7, 1}, QuomValue(2));
       },
       {QuomValue(1), QuomValue(2)},
       "01 " + peer7 +
           " 04 | 03 04 05 00 02 01 03 00 02 01 02 00 03 | 03 02 06 00 04 01 00 04 02 02 06 00 |"
           " 02 02 01 00 02 01 02 | 02 00 00"},
      {"set once",
       [](MovableListState& s) {
         push_alive(s, IdFull{7, 0, 0}, IdLp{7, 0}, IdLp{8, 5}, QuomValue(1));
       },
       {QuomValue(1)},
       "02 " + peer7 + " " + peer8 +
           " 04 | 03 02 04 00 02 00 02 03 00 01 01 | 03 02 01 00 02 01 00 02 01 00 | 02 00 00 |"
           " 02 02 01 02 02 01 0a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovableListState s(kIdx);
    c.build(s);
    const Bytes expected = hex(values_hex(c.values) + " " + c.meta);
    EXPECT_EQ(to_hex(body_of(s)), to_hex(expected));
    auto back = decode_body(expected);
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(body_of(*back), expected);
    EXPECT_EQ(back->len(), s.len());
    EXPECT_EQ(back->include_dead_len(), s.include_dead_len());
    EXPECT_EQ(back->inner().elements(), s.inner().elements());
  }
}

// Peers enter the table as the walk meets them: item id, then element id, then last-set id.
TEST(MovableListSnapshot, PeersInOrderOfFirstUse) {
  MovableListState s(kIdx);
  s.push_inner(IdFull{5, 0, 0}, std::nullopt);
  push_alive(s, IdFull{8, 2, 2}, IdLp{7, 1}, IdLp{9, 5}, QuomValue(1));
  push_alive(s, IdFull{7, 6, 3}, IdLp{7, 6}, IdLp{6, 7}, QuomValue(2));
  const Bytes body = body_of(s);
  auto value = Snapshot::decode_value(body);
  ASSERT_THAT(value, IsOk());
  auto peers = decode_peer_table(BytesView(body).subspan(value->second), "C");
  ASSERT_THAT(peers, IsOk());
  EXPECT_EQ(peers->first, (std::vector<PeerID>{5, 8, 7, 9, 6}));
  auto back = decode_body(body);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(back->inner().elements(), s.inner().elements());
}

// Rows written with the column writers, so faulty bodies can be made field by field.
struct RawBody {
  std::vector<QuomValue> values;
  std::vector<PeerID> peers{7};
  uint64_t field_count = 4;
  std::vector<std::tuple<uint64_t, bool, bool>> item_rows{{0, true, true}};
  std::vector<std::tuple<uint64_t, int32_t, int32_t>> item_ids;
  std::vector<std::pair<uint64_t, uint32_t>> element_ids;
  std::vector<std::pair<uint64_t, uint32_t>> value_set_ids;

  Bytes bytes() const {
    ByteWriter w;
    w.len(values.size());
    for (const QuomValue& v : values) v.serialize(w);
    write_peer_table(w, peers);
    w.len(field_count);
    ColumnRecordWriter<DeltaRleColumn<uint64_t>, BoolRleColumn, BoolRleColumn> rows;
    for (const auto& [h, a, b] : item_rows) rows.push(h, a, b);
    ColumnRecordWriter<DeltaRleColumn<uint64_t>, DeltaRleColumn<int32_t>, DeltaRleColumn<int32_t>>
        items;
    for (const auto& [p, c, d] : item_ids) items.push(p, c, d);
    ColumnRecordWriter<DeltaRleColumn<uint64_t>, DeltaRleColumn<uint32_t>> elems, sets;
    for (const auto& [p, l] : element_ids) elems.push(p, l);
    for (const auto& [p, l] : value_set_ids) sets.push(p, l);
    std::move(rows).write_group(w);
    std::move(items).write_group(w);
    if (field_count >= 3) std::move(elems).write_group(w);
    if (field_count >= 4) std::move(sets).write_group(w);
    return w.take();
  }
};

TEST(MovableListSnapshot, RefusesFaultyBodies) {
  const std::string metadata_fault = "invalid metadata: " + state_text::failing_column_display();
  struct Case {
    const char* name;
    RawBody body;
    std::string error;
  };
  const auto with = [](auto edit) {
    RawBody b;
    b.values = {QuomValue(1)};
    b.item_rows = {{0, true, true}, {0, true, true}};
    b.item_ids = {{0, 0, 0}};
    edit(b);
    return b;
  };
  const Case cases[] = {
      {"no sentinel", with([](RawBody& b) {
         b.values.clear();
         b.item_rows.clear();
         b.item_ids.clear();
       }),
       "missing sentinel item"},
      {"field count 3", with([](RawBody& b) { b.field_count = 3; }), metadata_fault},
      {"extra element id", with([](RawBody& b) {
         b.element_ids = {{0, 9}};
       }),
       "unused element id"},
      {"extra value", with([](RawBody& b) { b.values.push_back(QuomValue(2)); }),
       "unused list value"},
      {"extra item id", with([](RawBody& b) {
         b.item_ids.push_back({0, 1, 0});
       }),
       "unused list item id"},
      {"extra last set id", with([](RawBody& b) {
         b.value_set_ids = {{0, 9}};
       }),
       "unused last set id"},
      {"missing item id", with([](RawBody& b) { b.item_ids = {}; }), "missing list item id"},
      {"missing value", with([](RawBody& b) { b.values = {}; }), "missing list value"},
      {"missing element id", with([](RawBody& b) {
         b.item_rows[1] = {0, false, true};
       }),
       "missing element id"},
      {"missing last set id", with([](RawBody& b) {
         b.item_rows[1] = {0, true, false};
       }),
       "missing last set id"},
      {"missing dead item id", with([](RawBody& b) {
         b.item_rows[1] = {2, true, true};
       }),
       "missing invisible list item id"},
      {"peer index", with([](RawBody& b) {
         b.item_ids = {{1, 0, 0}};
       }),
       "peer index out of range"},
      {"negative counter", with([](RawBody& b) {
         b.item_ids = {{0, -1, 0}};
       }),
       "negative counter"},
      {"duplicate item id", with([](RawBody& b) {
         b.item_rows[1] = {1, true, true};
         b.item_ids = {{0, 0, 0}, {0, 0, 0}};
       }),
       "duplicate list item id"},
      {"duplicate element id", with([](RawBody& b) {
         b.values.push_back(QuomValue(2));
         b.item_rows.push_back({0, false, true});
         b.item_ids = {{0, 0, 0}, {0, 1, 0}};
         b.element_ids = {{0, 0}};
       }),
       "duplicate element id"},
      {"duplicate child container", with([](RawBody& b) {
         const QuomValue child(ContainerID::new_normal(ID{5, 1}, ContainerType::Map));
         b.values = {child, child};
         b.item_rows.push_back({0, true, true});
         b.item_ids = {{0, 0, 0}, {0, 1, 0}};
       }),
       "duplicate child container"},
      {"element lamport 2^31", with([](RawBody& b) {
         b.item_rows[1] = {0, false, true};
         b.element_ids = {{0, 0x80000000u}};
       }),
       "element id lamport overflow"},
      {"element lamport all ones", with([](RawBody& b) {
         b.item_rows[1] = {0, false, true};
         b.element_ids = {{0, 0xffffffffu}};
       }),
       "element id lamport overflow"},
      // The list marks "no item" with the largest peer at Lamport 0: an item of that id left
      // its element unreachable once a local move ran.
      {"item of the reserved peer", with([](RawBody& b) { b.peers = {kPeerIdMax}; }),
       "id of the reserved peer"},
      {"element of the reserved peer", with([](RawBody& b) {
         b.peers = {7, kPeerIdMax};
         b.item_rows[1] = {0, false, true};
         b.element_ids = {{1, 3}};
       }),
       "id of the reserved peer"},
      {"last set by the reserved peer", with([](RawBody& b) {
         b.peers = {7, kPeerIdMax};
         b.item_rows[1] = {0, true, false};
         b.value_set_ids = {{1, 3}};
       }),
       "id of the reserved peer"},
      {"last set lamport 2^31", with([](RawBody& b) {
         b.item_rows[1] = {0, true, false};
         b.value_set_ids = {{0, 0x80000000u}};
       }),
       "element id lamport overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(decode_body(c.body.bytes()), IsErr(failed(c.error)));
  }
}

// Beside a history, an item of an insert the history does not hold is refused.
TEST(MovableListSnapshot, ItemsOutsideTheHistoryAreRefused) {
  RawBody b;
  b.values = {QuomValue(1)};
  b.item_rows = {{1, true, true}, {0, true, true}};
  b.item_ids = {{0, 2, 0}, {0, 6, 0}};  // a dead item 2@7, then a live one 6@7
  const Bytes body = b.bytes();
  auto [value, used] = *Snapshot::decode_value(body);
  VersionVector vv;
  for (const auto& [covered, ok] : {std::pair{7, true}, {6, false}, {3, false}}) {
    SCOPED_TRACE(covered);
    vv.set(7, covered);
    StateDecodeContext ctx;
    ctx.covered = &vv;
    Result<MovableListState, QuomError> s = Snapshot::decode_snapshot_fast(
        kIdx, value.to_quom_value(), BytesView(body).subspan(used), ctx);
    if (ok) {
      EXPECT_THAT(s, IsOk());
    } else {
      EXPECT_THAT(s, IsErr(failed("item outside the history")));
    }
  }
  EXPECT_THAT(decode_body(body), IsOk());
}

TEST(MovableListSnapshot, ColumnFaultsCarryTheirDisplay) {
  // A zero run header where the sentinel's hidden_after column starts.
  EXPECT_THAT(decode_body(hex_bytes(
                  "00 00 04 03 02 00 00 02 00 01 02 00 01 03 00 00 00 02 00 00 02 00 00")),
              IsErr(failed("invalid item: `Invalid count` during rle decoding")));
  // The same in the item ids, the element ids and behind the last row.
  const std::string tail = " 02 00 00 02 00 00";
  EXPECT_THAT(
      decode_body(hex_bytes("00 00 04 03 02 04 00 02 00 02 02 00 02 03 02 00 00 00 00" + tail)),
      IsErr(failed("invalid list item id: `Invalid count` during rle decoding")));
  EXPECT_THAT(decode_body(hex_bytes("00 00 04 03 02 01 00 02 00 01 02 00 01 03 00 00 00 "
                                    "02 02 00 00 00 02 00 00")),
              IsErr(failed("invalid extra element id: `Invalid count` during rle decoding")));
  // A column longer than the bytes that remain.
  EXPECT_THAT(decode_body(hex_bytes("00 00 04 03 09 01 00")),
              IsErr(failed("invalid metadata: " + state_text::columnar_display(ColumnarError(
                                                      DecodeFailure::kUnexpectedEnd)))));
}

// A move, a set, a delete and an insert by a fresh peer; a sound state takes them all.
void edit_locally(MovableListState& s) {
  Counter counter = 0;
  const Lamport lamport = 0x40000000;
  const auto apply = [&](RawListOp content) {
    const RawOp raw{ID{99, counter}, lamport + static_cast<Lamport>(counter), s.idx(),
                    RawOpContent(std::move(content))};
    EXPECT_THAT(s.apply_local_op(raw, state_test::unused_op()), IsOk());
    ++counter;
  };
  if (s.len() > 0) {
    const CompactIdLp first = s.get_elem_at_given_pos(0)->first;
    apply(RawListOp::Set{first.to_idlp(), QuomValue(5)});
    apply(RawListOp::Move{0, first.to_idlp(), static_cast<uint32_t>(s.len() - 1)});
    apply(DeleteSpanWithId{ID{99, counter}, DeleteSpan{0, 1}});
  }
  apply(RawListOp::Insert{QuomList{QuomValue(1)}, s.len()});
  s.inner().check_invariants();
}

// A remote diff in each mode: the first item goes, two new items come at the end, the first
// element moves onto one with a new value, and a new element stands on the other. A sound state
// takes it.
void diff_remotely(const MovableListState& decoded) {
  using Item = Delta<IdFullList>::Item;
  const Lamport lamport = 0x40000100;
  const state_test::TestDoc t;
  for (const DiffMode mode : {DiffMode::kCheckout, DiffMode::kImport, DiffMode::kLinear}) {
    SCOPED_TRACE(static_cast<int>(mode));
    MovableListState s = decoded;
    const size_t all = s.include_dead_len();
    MovableListInnerDelta d;
    if (all > 0) d.list.push(Item::Delete{1});
    if (all > 1) d.list.push(Item::Retain{all - 1});
    for (Counter c = 0; c < 2; ++c) {
      IdFullList ids;
      ids.ids.push_back(IdFull{98, lamport + static_cast<Lamport>(c), c});
      d.list.push(Item::Insert{std::move(ids)});
    }
    if (s.len() > 0) {
      d.elements.emplace(
          s.get_elem_at_given_pos(0)->first,
          ElementDelta{IdLp{98, lamport}, QuomValue("moved"), true, IdLp{98, lamport + 2}});
    }
    d.elements.emplace(
        CompactIdLp(98, lamport + 1),
        ElementDelta{IdLp{98, lamport + 1}, QuomValue("new"), true, IdLp{98, lamport + 1}});
    ASSERT_THAT(s.validate_diff(d), IsOk());
    (void)s.apply_diff_and_convert(std::move(d), t.ctx(mode));
    s.check_invariants();
    (void)s.to_diff(t.doc);
  }
}

// A random state with dead items, moved and set elements and child containers.
MovableListState random_state(std::mt19937& rng, int n) {
  MovableListState s(kIdx);
  std::uniform_int_distribution<int> pick(0, 9);
  Lamport next_lamport = 100000;
  for (int i = 0; i < n; ++i) {
    const PeerID peer = 1 + static_cast<PeerID>(pick(rng) % 3);
    const IdFull item{peer, static_cast<Lamport>(i * 2 + pick(rng) % 2), i};
    const int kind = pick(rng);
    if (kind < 3) {
      s.push_inner(item, std::nullopt);
      continue;
    }
    const IdLp elem = kind < 6 ? item.idlp() : IdLp{peer + 10, next_lamport++};
    const IdLp last_set = pick(rng) < 6 ? elem : IdLp{peer + 20, next_lamport++};
    QuomValue v = kind == 9   ? QuomValue(ContainerID::new_normal(ID{peer, i}, ContainerType::Map))
                  : kind == 8 ? QuomValue(std::string(static_cast<size_t>(i % 5), 'x'))
                              : QuomValue(i);
    push_alive(s, item, elem, last_set, std::move(v));
  }
  return s;
}

std::vector<ListItem> items_of(const MovableListState& s) {
  std::vector<ListItem> out;
  for (const ListItem& item : s.inner().items()) out.push_back(item);
  return out;
}

TEST(MovableListSnapshot, RandomStatesRoundTrip) {
  std::mt19937 rng(31);
  for (int round = 0; round < 40; ++round) {
    const MovableListState s = random_state(rng, round * 7);
    const Bytes once = body_of(s);
    auto back = decode_body(once);
    ASSERT_THAT(back, IsOk());
    back->inner().check_invariants();
    EXPECT_EQ(body_of(*back), once);
    EXPECT_EQ(items_of(*back), items_of(s));
    EXPECT_EQ(back->inner().elements(), s.inner().elements());
    EXPECT_EQ(back->len(), s.len());
    EXPECT_EQ(back->include_dead_len(), s.include_dead_len());
    for (const ContainerID& child : s.get_child_containers()) {
      EXPECT_EQ(back->get_child_index(child), s.get_child_index(child));
    }
    diff_remotely(*back);
    edit_locally(*back);
  }
}

// Cut and bit-flipped bodies decode to an error or to a sound state.
TEST(MovableListSnapshot, DamagedBodiesNeverBreakTheState) {
  std::mt19937 rng(7);
  const Bytes body = body_of(random_state(rng, 40));
  const auto check = [](BytesView b) {
    auto r = decode_body(b);
    if (!r.ok()) return;
    r->inner().check_invariants();
    auto again = decode_body(body_of(*r));
    ASSERT_THAT(again, IsOk());
    diff_remotely(*r);
    edit_locally(*r);
  };
  state_test::for_each_damaged(body, check);
}

TEST(MovableListSnapshot, WholeEntryThroughTheWrapper) {
  SharedArena arena;
  const ContainerIdx idx =
      arena.register_container(ContainerID::new_root("ml", ContainerType::MovableList));
  std::mt19937 rng(3);
  MovableListState s = random_state(rng, 50);
  const QuomValue value = s.get_value();
  auto original = std::make_unique<MovableListState>(idx);
  for (const ListItem& item : s.inner().items()) {
    std::optional<std::pair<CompactIdLp, Element>> elem;
    if (auto id = item.pointed_by.get()) elem.emplace(*id, *s.inner().element(*id));
    original->push_inner(item.id, std::move(elem));
  }
  const Bytes entry = ContainerWrapper::from_state(State(std::move(original)), arena).encode();
  auto w = ContainerWrapper::try_new_from_bytes(kv::SharedBytes(entry));
  ASSERT_THAT(w, IsOk());
  ASSERT_THAT(w->decode_state(idx, StateDecodeContext{}), IsOk());
  const auto& back = *w->state()->as<MovableListState>();
  EXPECT_EQ(back.get_value(), value);
  EXPECT_EQ(w->encode(), entry);
}

}  // namespace movable_list_snapshot_test_local
}  // namespace
}  // namespace quom
