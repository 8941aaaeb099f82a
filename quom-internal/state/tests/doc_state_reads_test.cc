// The document state's reads for the handles, answered from stored entries without building
// states, and the two operations around a snapshot import: whether one may be decoded straight
// into the state, and the reset after one failed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/state/tests/doc_state_test_util.h"

namespace quom {
namespace {
namespace doc_state_reads_test_local {

using doc_state_test::doc_diff;
using doc_state_test::map_set;
using doc_state_test::record;
using doc_state_test::StateDoc;
using ::quom::testing::IsOk;
using richtext::PosType;

using Entries = std::vector<std::pair<InternalString, QuomValue>>;

void insert_text(StateDoc& d, ContainerIdx text, size_t pos, std::string s, uint32_t scalars) {
  ASSERT_THAT(
      d.local(text,
              RawListOp(RawListOp::Insert{RawListOp::Insert::Text{std::move(s), scalars}, pos}),
              scalars),
      IsOk());
}

// Flushes `from`'s store and decodes its export into `into`'s.
void store_into(StateDoc& from, StateDoc& into) {
  ASSERT_THAT(from.state.store.inner().flush(), IsOk());
  ASSERT_THAT(into.state.store.inner().decode(from.state.store.inner().kv().export_all()), IsOk());
}

// A document made by local ops, and the same document decoded from its stored containers: a map
// "m" with two live keys, a deleted one and a child list; a list "l" of 0, 10, 20; the texts
// "t" (héllo), "wide" (a😀) and "marked" (héllo, bold over "él").
struct Stored {
  StateDoc from, into;
  ContainerID child = from.next_child(ContainerType::List);

  Stored() {
    const ContainerIdx m = from.root("m", ContainerType::Map);
    from.set_key(m, "child", QuomValue(child));
    from.set_key(m, "b", QuomValue(int64_t{2}));
    from.set_key(m, "a", QuomValue("one"));
    from.set_key(m, "gone", QuomValue(true));
    EXPECT_THAT(from.local(m, MapSet{InternalString("gone"), std::nullopt}), IsOk());
    from.insert_values(*from.arena.id_to_idx(child), 0, {QuomValue(true)});
    from.insert_values(from.root("l", ContainerType::List), 0,
                       {QuomValue(int64_t{0}), QuomValue(int64_t{10}), QuomValue(int64_t{20})});
    insert_text(from, from.root("t", ContainerType::Text), 0, "h\xC3\xA9llo", 5);
    insert_text(from, from.root("wide", ContainerType::Text), 0, "a\xF0\x9F\x98\x80", 2);
    const ContainerIdx marked = from.root("marked", ContainerType::Text);
    insert_text(from, marked, 0, "h\xC3\xA9llo", 5);
    EXPECT_THAT(from.local(marked, RawListOp(RawListOp::StyleStart{
                                       1, 3, InternalString("bold"), QuomValue(true),
                                       TextStyleInfoFlag::from_byte(0x84)})),
                IsOk());
    EXPECT_THAT(from.local(marked, RawListOp(RawListOp::StyleEnd{})), IsOk());
    store_into(from, into);
  }

  ContainerIdx idx(std::string_view name, ContainerType type) { return into.root(name, type); }
  const ContainerWrapper* resident(ContainerIdx idx) {
    return into.state.store.inner().resident(idx);
  }
};

TEST(DocStateReads, StoredMapEntriesInKeyOrderWithoutAMapState) {
  Stored s;
  const ContainerIdx m = s.idx("m", ContainerType::Map);
  const Entries expected = {{InternalString("a"), QuomValue("one")},
                            {InternalString("b"), QuomValue(int64_t{2})},
                            {InternalString("child"), QuomValue(s.child)}};
  EXPECT_EQ(s.into.state.get_map_entries(m), expected);
  const ContainerWrapper* w = s.resident(m);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->state(), nullptr);
  ASSERT_NE(w->decoded_value(), nullptr);
  EXPECT_TRUE(w->queued());
  const QuomMap* decoded = w->decoded_value()->map_entries();

  EXPECT_EQ(s.into.state.get_map_entries(m), expected);
  EXPECT_EQ(s.resident(m), w);
  EXPECT_EQ(w->decoded_value()->map_entries(), decoded) << "decoded again";
  // The resident state of the document that made it answers alike.
  EXPECT_EQ(s.from.state.get_map_entries(s.from.root("m", ContainerType::Map)), expected);
}

TEST(DocStateReads, ListsFromTheStoredValueAndContainersThatExistNowhere) {
  Stored s;
  DocState& state = s.into.state;
  const ContainerIdx l = s.idx("l", ContainerType::List);
  EXPECT_EQ(state.get_list_len(l), 3u);
  EXPECT_EQ(state.get_list_value_at(l, 2), QuomValue(int64_t{20}));
  EXPECT_EQ(state.get_list_value_at(l, 3), std::nullopt);
  ASSERT_NE(s.resident(l), nullptr);
  EXPECT_EQ(s.resident(l)->state(), nullptr);
  const ContainerIdx child = state.arena.register_container(s.child);
  EXPECT_EQ(state.get_list_value_at(child, 0), QuomValue(true));

  const ContainerIdx list = s.idx("nowhere", ContainerType::List);
  const ContainerIdx map = s.idx("nowhere", ContainerType::Map);
  const ContainerIdx text = s.idx("nowhere", ContainerType::Text);
  EXPECT_EQ(state.get_list_len(list), 0u);
  EXPECT_EQ(state.get_list_value_at(list, 0), std::nullopt);
  EXPECT_TRUE(state.get_map_entries(map).empty());
  for (PosType unit :
       {PosType::kBytes, PosType::kUtf16, PosType::kUnicode, PosType::kEvent, PosType::kEntity}) {
    EXPECT_EQ(state.get_text_len(text, unit), 0u);
  }
  for (ContainerIdx idx : {list, map, text}) {
    EXPECT_EQ(s.resident(idx), nullptr);
    EXPECT_FALSE(state.store.contains_id(*state.arena.idx_to_id(idx)));
  }
}

TEST(DocStateReads, TextLengthsByUnitBuildTheRopeOnlyForEntity) {
  Stored s;
  struct Case {
    std::string_view text;
    size_t bytes, utf16, unicode, entity;
  };
  const Case cases[] = {
      {"t", 6, 5, 5, 5}, {"wide", 5, 3, 2, 2}, {"marked", 6, 5, 5, 7},  // the mark's two anchors
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ContainerIdx text = s.idx(c.text, ContainerType::Text);
    DocState& state = s.into.state;
    EXPECT_EQ(state.get_text_len(text, PosType::kBytes), c.bytes);
    EXPECT_EQ(state.get_text_len(text, PosType::kUtf16), c.utf16);
    EXPECT_EQ(state.get_text_len(text, PosType::kUnicode), c.unicode);
    EXPECT_EQ(state.get_text_len(text, PosType::kEvent), c.unicode);
    EXPECT_EQ(state.get_text_unicode_len(text), c.unicode);
    ASSERT_NE(s.resident(text), nullptr);
    EXPECT_EQ(s.resident(text)->state(), nullptr) << "the rope was built";

    EXPECT_EQ(state.get_text_len(text, PosType::kEntity), c.entity);
    const ContainerWrapper* w = s.resident(text);
    ASSERT_NE(w->state(), nullptr);
    EXPECT_TRUE(w->state()->as<RichtextContainerState>()->is_built());
    EXPECT_TRUE(w->flushed()) << "a read changes nothing to write";
    // The built rope answers the other units alike.
    EXPECT_EQ(state.get_text_len(text, PosType::kBytes), c.bytes);
    EXPECT_EQ(state.get_text_len(text, PosType::kUtf16), c.utf16);
  }
}

TEST(DocStateReadsDeathTest, EntityLengthOfAnotherKindStops) {
  Stored s;
  const ContainerIdx m = s.idx("m", ContainerType::Map);
  EXPECT_DEATH((void)s.into.state.get_text_len(m, PosType::kEntity),
               "get_text_len on a container state of kind Map");
}

TEST(DocStateSnapshot, CanImportSnapshotOnlyIntoAnEmptyState) {
  struct Case {
    std::string_view name;
    std::function<void(StateDoc&)> setup;
    bool expected;
  };
  const Case cases[] = {
      {"a new document", [](StateDoc&) {}, true},
      {"inside a transaction", [](StateDoc& d) { d.state.in_transaction = true; }, false},
      {"text in the string arena", [](StateDoc& d) { d.arena.alloc_str_with_slice("x"); }, false},
      {"a shallow history",
       [](StateDoc& d) {
         d.state.store.set_shallow_store(std::make_shared<GcStore>(
             Frontiers(), kv::SharedBytes(), InnerStore(d.arena, d.config), d.peer));
       },
       false},
      {"an entry in the key-value store",
       [](StateDoc& d) {
         ASSERT_THAT(
             d.state.store.inner().kv().insert(as_bytes("k"), kv::SharedBytes::copy_of("v")),
             IsOk());
       },
       false},
      {"a resident state with a value",
       [](StateDoc& d) { d.set_key(d.root("m", ContainerType::Map), "k", QuomValue(1)); }, false},
      {"resident empty states",
       [](StateDoc& d) {
         d.state.store.ensure_container(ContainerID::new_root("m", ContainerType::Map));
         d.state.store.ensure_container(ContainerID::new_root("t", ContainerType::Text));
       },
       true},
      {"a resident container held as stored bytes",
       [](StateDoc& d) {
         StateDoc from;
         from.state.store.ensure_container(ContainerID::new_root("m", ContainerType::Map));
         store_into(from, d);
         const ContainerIdx m = d.root("m", ContainerType::Map);
         ASSERT_NE(d.state.store.inner().get_mut(m), nullptr);
         d.state.store.inner().kv().remove(d.arena.idx_to_id(m)->to_bytes());
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateDoc d;
    c.setup(d);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(d.state.can_import_snapshot(), c.expected);
  }
}

TEST(DocStateSnapshot, ResetAfterAFailedImportKeepsRecordingAndRegistrations) {
  for (const bool recording : {true, false}) {
    SCOPED_TRACE(recording ? "recording" : "not recording");
    StateDoc from;
    const ContainerIdx from_map = from.root("m", ContainerType::Map);
    const ContainerID child = from.next_child(ContainerType::List);
    from.set_key(from_map, "child", QuomValue(child));

    StateDoc d;
    if (recording) d.state.start_recording();
    store_into(from, d);
    const ContainerIdx map = d.root("m", ContainerType::Map);
    const ContainerIdx child_idx = d.arena.register_container(child);
    ASSERT_THAT(d.state.apply_diff(
                    doc_diff({record(map, map_set("k", QuomValue(1)))}, Frontiers(ID{99, 0})),
                    DiffMode::kImport),
                IsOk());
    d.state.convert_current_batch_diff_into_event();
    ASSERT_THAT(d.state.apply_diff(
                    doc_diff({record(map, map_set("j", QuomValue(2)))}, Frontiers(ID{99, 1})),
                    DiffMode::kImport),
                IsOk());
    d.state.store.set_shallow_store(std::make_shared<GcStore>(
        Frontiers(), kv::SharedBytes(), InnerStore(d.arena, d.config), d.peer));
    d.state.in_transaction = true;
    d.state.changed_in_txn.insert(map);
    d.state.dead_cache.dead_under_map_or_list.insert(child_idx);
    d.state.dead_cache.dead_under_tree_or_movable_list.insert(child_idx);
    d.state.alive_cache = AliveContainersCache{d.state.frontiers, {map}, nullptr};
    const uint32_t registered = d.arena.extent().containers;

    d.state.reset_to_empty_for_failed_snapshot_import();
    DocState& state = d.state;
    EXPECT_EQ(state.frontiers, Frontiers());
    EXPECT_TRUE(state.store.inner().kv().is_empty());
    EXPECT_TRUE(state.store.inner().resident_containers().empty());
    EXPECT_EQ(state.store.shallow_store(), nullptr);
    EXPECT_FALSE(state.in_transaction);
    EXPECT_TRUE(state.changed_in_txn.empty());
    EXPECT_TRUE(state.recorder.pending.empty());
    EXPECT_TRUE(state.recorder.events.empty());
    EXPECT_EQ(state.recorder.recording, recording);
    EXPECT_EQ(state.recorder.batch_start,
              recording ? std::optional<Frontiers>(Frontiers()) : std::nullopt);
    EXPECT_TRUE(state.dead_cache.dead_under_map_or_list.empty());
    EXPECT_TRUE(state.dead_cache.dead_under_tree_or_movable_list.empty());
    EXPECT_FALSE(state.alive_cache.has_value());
    EXPECT_EQ(d.arena.extent().containers, registered);
    EXPECT_EQ(d.arena.id_to_idx(child), child_idx);
    // The dropped store no longer answers for the arena: the child's parent is not known.
    EXPECT_EQ(d.arena.resolve_parent(child_idx), std::nullopt);
    EXPECT_TRUE(state.can_import_snapshot());

    // The next batch starts at the empty version.
    ASSERT_THAT(
        state.apply_diff(doc_diff({record(map, map_set("k", QuomValue(3)))}, Frontiers(ID{99, 2})),
                         DiffMode::kImport),
        IsOk());
    state.convert_current_batch_diff_into_event();
    if (recording) {
      ASSERT_EQ(state.recorder.events.size(), 1u);
      EXPECT_EQ(state.recorder.events[0].from, Frontiers());
      EXPECT_EQ(state.recorder.events[0].to, Frontiers(ID{99, 2}));
    } else {
      EXPECT_TRUE(state.recorder.events.empty());
    }
  }
}

}  // namespace doc_state_reads_test_local
}  // namespace
}  // namespace quom
