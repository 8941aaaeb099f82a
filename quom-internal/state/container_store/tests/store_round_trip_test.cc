// A store filled by local edits of every kind, flushed, exported with its frontiers and decoded
// into a fresh document: every read answers as the original states do, and the whole-state diffs
// match. Damaged exports and entries are refused at decode, never met later.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/arena/op_convert.h"
#include "quom-internal/state/container_store/tests/store_test_util.h"
#include "quom-internal/state/tests/state_test_util.h"

namespace quom {
namespace {
namespace store_round_trip_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using store_test::kPeer;
using store_test::TestDocStore;

// Local ops of one peer with consecutive counters and Lamport timestamps.
struct Editor {
  TestDocStore& t;
  Counter counter = 0;
  Lamport lamport = 0;

  IdFull apply(ContainerIdx idx, RawOpContent content, size_t atoms) {
    const IdFull id{kPeer, lamport, counter};
    const RawOp raw{ID{kPeer, counter}, lamport, idx, std::move(content)};
    EXPECT_THAT(t.store.get_or_create_mut(idx).apply_local_op(raw, state_test::unused_op()),
                IsOk());
    counter += static_cast<Counter>(atoms);
    lamport += static_cast<Lamport>(atoms);
    return id;
  }
  void set(ContainerIdx map, std::string_view key, std::optional<QuomValue> value) {
    apply(map, MapSet{InternalString(key), std::move(value)}, 1);
  }
  IdFull insert(ContainerIdx list, size_t pos, QuomList values) {
    const size_t n = values.size();
    return apply(list, RawListOp(RawListOp::Insert{std::move(values), pos}), n);
  }
  // Text goes through the transaction's conversion into the arena's string buffer.
  void insert_text(ContainerIdx text, size_t pos, std::string s, uint32_t unicode_len) {
    const RawOpContent content(
        RawListOp(RawListOp::Insert{RawListOp::Insert::Text{std::move(s), unicode_len}, pos}));
    const RawOp raw{ID{kPeer, counter}, lamport, text, content};
    const Op op = inner_convert_op(t.arena(), content, counter, text);
    EXPECT_THAT(t.store.get_or_create_mut(text).apply_local_op(raw, op), IsOk());
    counter += static_cast<Counter>(unicode_len);
    lamport += static_cast<Lamport>(unicode_len);
  }
  void del(ContainerIdx list, int64_t pos, int64_t len) {
    apply(list, RawListOp(DeleteSpanWithId{ID{kPeer, counter}, DeleteSpan{pos, len}}),
          static_cast<size_t>(len));
  }
  // A tree op; a created node's id is the op's.
  TreeID tree(ContainerIdx tree, TreeOp::Variant op) {
    const TreeID target = std::visit([](const auto& o) { return o.target; }, op);
    apply(tree, std::make_shared<const TreeOp>(TreeOp{std::move(op)}), 1);
    return target;
  }
  TreeID next_node() const { return TreeID{kPeer, counter}; }
};

FractionalIndex at(uint8_t byte) {
  return FractionalIndex::from_bytes(Bytes{byte});
}

// A map holding a list and a text, a root list, a movable list after inserts, deletes, a move
// and a set, and a tree after creations, a move and a deletion whose live node's metadata map
// holds a value, from one peer's edits.
struct FilledStore {
  TestDocStore t;
  Editor ed{t};
  ContainerIdx map = t.root("doc", ContainerType::Map);
  ContainerIdx items = t.child(map, ID{kPeer, 100}, ContainerType::List);
  ContainerIdx body = t.child(map, ID{kPeer, 101}, ContainerType::Text);
  ContainerIdx list = t.root("log", ContainerType::List);
  ContainerIdx tasks = t.root("tasks", ContainerType::MovableList);
  ContainerIdx outline = t.root("outline", ContainerType::Tree);
  ContainerIdx note = outline;  // the metadata map of a live node, made below
  std::vector<ContainerIdx> all = {map, items, body, list, tasks, outline};

  FilledStore() {
    ed.set(map, "title", QuomValue("Notes"));
    ed.set(map, "count", QuomValue(3));
    ed.set(map, "items", QuomValue(t.id_of(items)));
    ed.set(map, "body", QuomValue(t.id_of(body)));
    ed.set(map, "draft", QuomValue(true));
    ed.set(map, "draft", std::nullopt);
    ed.insert(items, 0, {QuomValue("a"), QuomValue("c")});
    ed.insert(items, 1, {QuomValue("b")});
    ed.insert_text(body, 0, "hllo", 4);
    ed.insert_text(body, 1, "\xC3\xA9", 1);
    ed.insert_text(body, 5, " w\xF0\x9F\x98\x80rld", 7);
    std::mt19937 rng(3);
    for (int i = 0; i < 40; ++i) {
      const size_t len = t.store.get_or_create_imm(list).as<ListState>()->len();
      if (len > 0 && rng() % 4 == 0) {
        ed.del(list, static_cast<int64_t>(rng() % len), 1);
      } else {
        ed.insert(list, rng() % (len + 1), {QuomValue(static_cast<int64_t>(i))});
      }
    }
    const IdFull first = ed.insert(tasks, 0, {QuomValue("x"), QuomValue("y"), QuomValue("z")});
    ed.apply(tasks, RawListOp(RawListOp::Move{0, first.idlp(), 2}), 1);
    ed.apply(tasks, RawListOp(RawListOp::Set{IdLp{kPeer, first.lamport + 1}, QuomValue("Y")}), 1);
    ed.del(tasks, 0, 1);
    const TreeID a = ed.tree(outline, TreeOp::Create{ed.next_node(), std::nullopt, at(0x80)});
    const TreeID b = ed.tree(outline, TreeOp::Create{ed.next_node(), a, at(0x80)});
    const TreeID c = ed.tree(outline, TreeOp::Create{ed.next_node(), std::nullopt, at(0x90)});
    ed.tree(outline, TreeOp::Move{b, c, at(0x80)});
    ed.tree(outline, TreeOp::Delete{a});
    note = t.child(outline, ID{b.peer, b.counter}, ContainerType::Map);
    all.push_back(note);
    ed.set(note, "title", QuomValue("Plan"));
  }
};

struct Decoded {
  TestDocStore t;
  std::optional<Frontiers> fr;
};

// The fresh document's index of the original's container.
ContainerIdx twin(const TestDocStore& from, TestDocStore& to, ContainerIdx idx) {
  return to.arena().register_container(from.id_of(idx));
}

TEST(StoreRoundTripTest, DecodedStoreAnswersAsTheOriginalStates) {
  FilledStore f;
  const Frontiers fr(ID{kPeer, f.ed.counter - 1});
  const kv::SharedBytes bytes = f.t.export_store(fr);

  TestDocStore d;
  auto decoded = d.store.inner().decode(bytes);
  ASSERT_THAT(decoded, IsOk());
  EXPECT_EQ(*decoded, fr);

  for (ContainerIdx idx : f.all) {
    const State& original = f.t.store.get_or_create_imm(idx);
    SCOPED_TRACE(debug_string(f.t.id_of(idx)));
    const ContainerIdx mine = twin(f.t, d, idx);
    auto read = d.store.try_get_parent_and_value_ephemeral(mine);
    ASSERT_THAT(read, IsOk());
    ASSERT_TRUE(read->has_value());
    const ParentLink parent = f.t.arena().get_parent(idx);
    EXPECT_EQ((*read)->first, parent ? f.t.arena().idx_to_id(*parent) : std::nullopt);
    EXPECT_EQ((*read)->second, original.get_value());
    auto children = d.store.try_get_parent_and_tree_meta_ids_ephemeral(mine);
    ASSERT_THAT(children, IsOk());
    // In the state's own order, which for a tree is its node table's.
    EXPECT_THAT((*children)->second,
                ::testing::UnorderedElementsAreArray(original.get_child_containers()));

    ContainerWrapper* w = d.store.inner().get_mut(mine);
    const StateDecodeContext ctx = d.store.decode_context();
    ContainerWrapper* orig = f.t.store.inner().resident(idx);
    EXPECT_THAT(w->try_get_value(mine, ctx), ::quom::testing::IsOkAndHolds(original.get_value()));
    if (idx == f.outline) {
      // A tree's value is its state, built by the value read.
      EXPECT_NE(w->state(), nullptr);
      continue;
    }
    EXPECT_EQ(w->list_len(mine, ctx), orig->list_len(idx, ctx));
    if (idx == f.body) {
      EXPECT_EQ(w->text_utf8_len(mine, ctx), orig->text_utf8_len(idx, ctx));
      EXPECT_EQ(w->text_utf16_len(mine, ctx), orig->text_utf16_len(idx, ctx));
      EXPECT_EQ(w->text_unicode_len(mine, ctx), orig->text_unicode_len(idx, ctx));
      EXPECT_EQ(w->text_unicode_len(mine, ctx), 11u);
      EXPECT_EQ(w->text_utf16_len(mine, ctx), 12u);
    }
    const QuomValue value = original.get_value();
    if (const auto* l = value.get_if<QuomListValue>()) {
      for (size_t i = 0; i <= l->get().size(); ++i) {
        EXPECT_EQ(w->list_get(mine, i, ctx),
                  f.t.store.inner().resident(idx)->list_get(idx, i, ctx));
      }
    }
    if (const auto* m = value.get_if<QuomMapValue>()) {
      for (const auto& [key, v] : m->get()) EXPECT_EQ(d.store.map_get(mine, key), v);
      EXPECT_EQ(d.store.map_get(mine, "draft"), std::nullopt);
      EXPECT_EQ(w->map_entries(mine, ctx), f.t.store.inner().resident(idx)->map_entries(idx, ctx));
    }
    EXPECT_EQ(w->state(), nullptr);  // all of it from the value parts
  }

  d.store.inner().load_all();
  const std::vector<InternalContainerDiff> diffs = d.store.states_to_diffs(d.doc);
  ASSERT_EQ(diffs.size(), f.all.size());
  for (const InternalContainerDiff& diff : diffs) {
    const ContainerID id = d.id_of(diff.idx);
    SCOPED_TRACE(debug_string(id));
    const ContainerIdx original = *f.t.arena().id_to_idx(id);
    EXPECT_FALSE(diff.revived);
    EXPECT_EQ(diff.mode, DiffMode::kCheckout);
    EXPECT_FALSE(diff.kept_change.has_value());
    ASSERT_NE(diff.diff.as_external(), nullptr);
    State& original_state = f.t.store.get_or_create_mut(original);
    if (id.container_type() == ContainerType::Text) {
      // A decoded text joins adjacent runs of one peer into one chunk: the same text, fewer
      // inserts.
      EXPECT_EQ(d.store.get_or_create_imm(diff.idx).get_value(), original_state.get_value());
    } else {
      EXPECT_EQ(debug_string(*diff.diff.as_external()),
                debug_string(original_state.to_diff(f.t.doc)));
    }
    EXPECT_FALSE(d.store.inner().resident(diff.idx)->flushed());
  }
  // Written back unchanged.
  ASSERT_THAT(d.store.inner().flush(), IsOk());
  for (ContainerIdx idx : f.all) {
    const Bytes key = f.t.id_of(idx).to_bytes();
    EXPECT_EQ(d.store.inner().kv().get(key), f.t.store.inner().kv().get(key));
  }
}

// The kind of error, whatever its text: a damaged export is refused as data, never trusted.
bool is_decode_error(const QuomError& e) {
  return std::holds_alternative<QuomError::DecodeError>(e.variant);
}

TEST(StoreRoundTripTest, FlippedExportBitsAreRefusedAtDecode) {
  FilledStore f;
  const Bytes bytes = f.t.export_store(Frontiers(ID{kPeer, 3})).to_bytes();
  ASSERT_GT(bytes.size(), 100u);
  size_t refused = 0;
  std::mt19937 rng(11);
  for (size_t at = 0; at < bytes.size(); ++at) {
    Bytes flipped = bytes;
    flipped[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    TestDocStore d;
    auto r = d.store.inner().decode(kv::SharedBytes(flipped));
    if (r.ok()) continue;  // a flip that still reads as valid data is just other data
    ++refused;
    EXPECT_TRUE(is_decode_error(r.error())) << at << ": " << debug_string(r.error());
  }
  // Block checksums catch nearly every flip.
  EXPECT_GT(refused, bytes.size() * 9 / 10);
}

// Entries stored with intact checksums but damaged content: every one fails the load check, so
// what decode accepts reads without stopping the process.
TEST(StoreRoundTripTest, LoadCheckRefusesDamagedEntries) {
  FilledStore f;
  ASSERT_THAT(f.t.store.inner().flush(), IsOk());
  const std::vector<kv::KvEntry> good = f.t.store.inner().kv().scan_all_entries();
  std::vector<std::pair<Bytes, Bytes>> base;
  for (const kv::KvEntry& e : good) base.emplace_back(e.key, e.value.to_bytes());

  const Bytes map_key = f.t.id_of(f.map).to_bytes();
  struct Case {
    std::string_view name;
    std::pair<Bytes, Bytes> entry;
    std::string error;
  };
  Bytes map_entry = f.t.store.inner().kv().get(map_key)->to_bytes();
  Bytes as_list = map_entry;
  as_list[0] = 0x01;  // the List byte code under a Map key
  const Bytes tree_key = f.t.id_of(f.outline).to_bytes();
  Bytes tree_entry = f.t.store.inner().kv().get(tree_key)->to_bytes();
  // A count in the tree's position table that now reaches past the entry: the table's reader
  // reports it as an error of its own kind, which the check hands on as a DecodeError.
  tree_entry[41] ^= 0x01;
  const Case cases[] = {
      {"key is no container id", {Bytes{'z', 'z'}, map_entry}, "Decode container id failed"},
      {"kind differs from key",
       {map_key, as_list},
       "Decode container state failed: entry kind differs from its key"},
      {"header cut", {map_key, Bytes{0x00, 0x01}}, "Decode container state failed"},
      {"value part cut", {map_key, Bytes(map_entry.begin(), map_entry.begin() + 8)}, ""},
      {"metadata cut", {map_key, Bytes(map_entry.begin(), map_entry.end() - 1)}, ""},
      {"tree position table", {tree_key, tree_entry}, "Hit the end of buffer, expected more data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<Bytes, Bytes>> entries = base;
    bool replaced = false;
    for (auto& e : entries) {
      if (e.first == c.entry.first) e.second = c.entry.second, replaced = true;
    }
    if (!replaced) entries.push_back(c.entry);
    TestDocStore d;
    auto r = d.store.inner().decode(store_test::export_of(entries));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(is_decode_error(r.error())) << debug_string(r.error());
    if (!c.error.empty()) {
      EXPECT_THAT(r, IsErr(QuomError::DecodeError{c.error}));
    }
  }

  // Every single-bit flip of every entry: refused, or accepted and then readable throughout.
  for (size_t e = 0; e < base.size(); ++e) {
    for (size_t bit = 0; bit < base[e].second.size() * 8; ++bit) {
      std::vector<std::pair<Bytes, Bytes>> entries = base;
      entries[e].second[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      TestDocStore d;
      auto r = d.store.inner().decode(store_test::export_of(entries));
      if (!r.ok()) {
        EXPECT_TRUE(is_decode_error(r.error())) << debug_string(r.error());
        continue;
      }
      d.store.inner().load_all();
      d.store.inner().iter_all_containers_mut([&](ContainerIdx idx, ContainerWrapper& w) {
        EXPECT_THAT(w.try_get_value(idx, d.store.decode_context()), IsOk());
      });
      (void)d.store.states_to_diffs(d.doc);
      EXPECT_THAT(d.store.inner().flush(), IsOk());
    }
  }
}

}  // namespace store_round_trip_test_local
}  // namespace
}  // namespace quom
