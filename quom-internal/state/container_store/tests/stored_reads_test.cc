// Reads from stored containers: answered from the value part without building states, and kept
// in the value cache only when something was decoded.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/state/container_store/tests/store_test_util.h"

namespace quom {
namespace {
namespace stored_reads_test_local {

using ::quom::testing::IsOk;
using store_test::TestDocStore;

// A document whose map "m" holds two keys and a child list, a list "l" of three elements, an empty
// list "e" and a movable list "ml", stored and decoded into `into`.
struct StoredDoc {
  TestDocStore from;
  TestDocStore into;

  StoredDoc() {
    const ContainerIdx m = from.root("m", ContainerType::Map);
    const ContainerIdx child = from.child(m, ID{kChildPeer, 0}, ContainerType::List);
    from.set(m, "b", QuomValue(2));
    from.set(m, "a", QuomValue("one"));
    from.set(m, "gone", std::nullopt);
    from.set(m, "child", QuomValue(from.id_of(child)));
    from.state<ListState>(child).insert(0, QuomValue(true), IdFull{kChildPeer, 1, 1});
    ListState& l = from.state<ListState>(from.root("l", ContainerType::List));
    for (int i = 0; i < 3; ++i)
      l.insert(static_cast<size_t>(i), QuomValue(i * 10), IdFull{1, 0, i});
    from.store.ensure_container(ContainerID::new_root("e", ContainerType::List));
    MovableListState& ml =
        from.state<MovableListState>(from.root("ml", ContainerType::MovableList));
    using movable_list::Element;
    ml.push_inner(IdFull{1, 0, 0}, std::pair{CompactIdLp(1, 0), Element{QuomValue(5), {1, 0}, {}}});
    ml.push_inner(IdFull{1, 1, 1}, std::nullopt);
    ml.push_inner(IdFull{1, 2, 2}, std::pair{CompactIdLp(1, 2), Element{QuomValue(6), {1, 2}, {}}});
    EXPECT_THAT(into.store.inner().decode(from.export_store()), IsOk());
  }
  ContainerIdx idx(std::string_view name, ContainerType type) { return into.root(name, type); }
  StateDecodeContext ctx() const { return into.store.decode_context(); }

  static constexpr PeerID kChildPeer = 4;
};

TEST(StoredReadsTest, MapGetKeepsTheDecodedValueQueued) {
  StoredDoc d;
  const ContainerIdx m = d.idx("m", ContainerType::Map);
  EXPECT_EQ(d.into.store.map_get(m, "a"), QuomValue("one"));
  const ContainerWrapper* w = d.into.store.inner().resident(m);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->state(), nullptr);
  ASSERT_NE(w->decoded_value(), nullptr);
  EXPECT_TRUE(w->queued());
  EXPECT_EQ(d.into.store.inner().value_cache_queue(), std::deque<ContainerIdx>{m});
  const QuomMap* entries = w->decoded_value()->map_entries();

  EXPECT_EQ(d.into.store.map_get(m, "b"), QuomValue(2));
  EXPECT_EQ(w->decoded_value()->map_entries(), entries);  // nothing decoded again
  EXPECT_EQ(d.into.store.inner().value_cache_queue().size(), 1u);
  EXPECT_EQ(d.into.store.map_get(m, "gone"), std::nullopt);
  EXPECT_EQ(d.into.store.map_get(m, "absent"), std::nullopt);
  EXPECT_EQ(d.into.store.map_get(m, "child"),
            QuomValue(ContainerID::new_normal(ID{StoredDoc::kChildPeer, 0}, ContainerType::List)));
}

TEST(StoredReadsTest, ContainersThatExistNowhereReadAsAbsent) {
  StoredDoc d;
  const ContainerIdx nowhere = d.idx("nowhere", ContainerType::Map);
  EXPECT_EQ(d.into.store.map_get(nowhere, "a"), std::nullopt);
  EXPECT_EQ(d.into.store.inner().resident(nowhere), nullptr);
  EXPECT_THAT(d.into.store.try_get_parent_and_value_ephemeral(nowhere),
              ::quom::testing::IsOkAndHolds(std::nullopt));
  EXPECT_THAT(d.into.store.try_get_parent_and_tree_meta_ids_ephemeral(nowhere),
              ::quom::testing::IsOkAndHolds(std::nullopt));
  EXPECT_TRUE(d.into.store.inner().resident_containers().empty());
  EXPECT_FALSE(d.into.store.contains_id(*d.into.arena().idx_to_id(nowhere)));
}

TEST(StoredReadsTest, ListReadsFromTheValuePart) {
  StoredDoc d;
  InnerStore& inner = d.into.store.inner();
  struct Case {
    std::string_view name;
    ContainerType type;
    size_t len;
    std::vector<QuomValue> elements;
  };
  const Case cases[] = {
      {"l", ContainerType::List, 3, {0, 10, 20}},
      {"e", ContainerType::List, 0, {}},
      {"ml", ContainerType::MovableList, 2, {5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ContainerIdx idx = d.idx(c.name, c.type);
    ContainerWrapper* w = inner.get_mut(idx);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->list_len(idx, d.ctx()), c.len);
    for (size_t i = 0; i < c.elements.size(); ++i)
      EXPECT_EQ(w->list_get(idx, i, d.ctx()), c.elements[i]);
    EXPECT_EQ(w->list_get(idx, c.len, d.ctx()), std::nullopt);
    EXPECT_EQ(w->state(), nullptr);
    // The same answers from the full state.
    ASSERT_THAT(w->decode_state(idx, d.ctx()), IsOk());
    EXPECT_EQ(w->list_len(idx, d.ctx()), c.len);
    for (size_t i = 0; i < c.elements.size(); ++i)
      EXPECT_EQ(w->list_get(idx, i, d.ctx()), c.elements[i]);
    EXPECT_EQ(w->list_get(idx, c.len, d.ctx()), std::nullopt);
  }
  // A map is no list.
  const ContainerIdx m = d.idx("m", ContainerType::Map);
  EXPECT_EQ(inner.get_mut(m)->list_len(m, d.ctx()), 0u);
  EXPECT_EQ(inner.get_mut(m)->list_get(m, 0, d.ctx()), std::nullopt);
}

TEST(StoredReadsTest, MapEntriesInKeyOrderFromValueAndState) {
  StoredDoc d;
  const ContainerIdx m = d.idx("m", ContainerType::Map);
  ContainerWrapper* w = d.into.store.inner().get_mut(m);
  const ContainerID child =
      ContainerID::new_normal(ID{StoredDoc::kChildPeer, 0}, ContainerType::List);
  const std::vector<std::pair<InternalString, QuomValue>> expected = {
      {InternalString("a"), QuomValue("one")},
      {InternalString("b"), QuomValue(2)},
      {InternalString("child"), QuomValue(child)}};
  EXPECT_EQ(w->map_entries(m, d.ctx()), expected);
  EXPECT_EQ(w->state(), nullptr);
  ASSERT_THAT(w->decode_state(m, d.ctx()), IsOk());
  EXPECT_EQ(w->map_entries(m, d.ctx()), expected);
  EXPECT_EQ(w->map_get(m, "gone", d.ctx()), std::nullopt);
}

// A stored text entry: header (kind 2, depth 1, no parent) and the value part "héllo". The text
// reads need no more of the entry than that.
TEST(StoredReadsTest, TextLengthsFromTheValuePart) {
  TestDocStore t;
  const ContainerIdx text = t.root("t", ContainerType::Text);
  const Bytes entry = {0x02, 0x01, 0x00, 0x06, 'h', 0xC3, 0xA9, 'l', 'l', 'o'};
  ASSERT_THAT(t.store.inner().kv().insert(t.id_of(text).to_bytes(), kv::SharedBytes(entry)),
              IsOk());
  ContainerWrapper* w = t.store.inner().get_mut(text);
  ASSERT_NE(w, nullptr);
  const StateDecodeContext ctx = t.store.decode_context();
  EXPECT_EQ(w->text_utf8_len(text, ctx), 6u);
  EXPECT_EQ(w->text_unicode_len(text, ctx), 5u);
  EXPECT_EQ(w->text_utf16_len(text, ctx), 5u);
  EXPECT_EQ(w->state(), nullptr);
  EXPECT_THAT(w->try_get_value(text, ctx), ::quom::testing::IsOkAndHolds(QuomValue("héllo")));
  // A text whose value part does not decode is returned as the error by the value read.
  const ContainerIdx bad = t.root("bad", ContainerType::Text);
  ASSERT_THAT(t.store.inner().kv().insert(t.id_of(bad).to_bytes(),
                                          kv::SharedBytes(Bytes{0x02, 0x01, 0x00, 0x09, 'x'})),
              IsOk());
  EXPECT_THAT(t.store.try_get_parent_and_value_ephemeral(bad),
              ::quom::testing::IsErr(QuomError::DecodeError{"Decode list value failed"}));
}

TEST(StoredReadsTest, EphemeralReadsChangeNothing) {
  StoredDoc d;
  const ContainerIdx m = d.idx("m", ContainerType::Map);
  const ContainerIdx child = d.into.arena().register_container(
      ContainerID::new_normal(ID{StoredDoc::kChildPeer, 0}, ContainerType::List));
  const QuomValue map_value =
      QuomValue(QuomMap{{"a", QuomValue("one")},
                        {"b", QuomValue(2)},
                        {"child", QuomValue(*d.into.arena().idx_to_id(child))}});

  // Not resident: read through a throw-away wrapper.
  auto stored = d.into.store.try_get_parent_and_value_ephemeral(m);
  ASSERT_THAT(stored, IsOk());
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ((*stored)->first, std::nullopt);
  EXPECT_EQ((*stored)->second, map_value);
  auto child_read = d.into.store.try_get_parent_and_value_ephemeral(child);
  ASSERT_THAT(child_read, IsOk());
  EXPECT_EQ((*child_read)->first, d.into.arena().idx_to_id(m));
  EXPECT_EQ((*child_read)->second, QuomValue(QuomList{true}));
  EXPECT_TRUE(d.into.store.inner().resident_containers().empty());

  // Resident with only its header, then with a decoded value: nothing more is kept.
  ContainerWrapper* w = d.into.store.inner().get_mut(m);
  EXPECT_EQ((*d.into.store.try_get_parent_and_value_ephemeral(m))->second, map_value);
  EXPECT_EQ(w->decoded_value(), nullptr);
  ASSERT_THAT(w->decode_value(m, d.ctx()), IsOk());
  EXPECT_EQ((*d.into.store.try_get_parent_and_value_ephemeral(m))->second, map_value);
  EXPECT_EQ(w->state(), nullptr);
  EXPECT_FALSE(w->queued());

  auto children = d.into.store.try_get_parent_and_tree_meta_ids_ephemeral(m);
  ASSERT_THAT(children, IsOk());
  EXPECT_EQ((*children)->second, std::vector<ContainerID>{*d.into.arena().idx_to_id(child)});
  EXPECT_EQ(w->state(), nullptr);
  EXPECT_TRUE(d.into.store.inner().value_cache_queue().empty());
}

// The decoded map value is built once, as it is decoded; readers on two threads share it.
TEST(StoredReadsTest, MapValueIsBuiltOnceForConcurrentReaders) {
  StoredDoc d;
  const ContainerIdx m = d.idx("m", ContainerType::Map);
  ContainerWrapper* w = d.into.store.inner().get_mut(m);
  ASSERT_THAT(w->decode_value(m, d.ctx()), IsOk());
  const LazyDecodedValue& value = *w->decoded_value();
  QuomValue seen[2];
  std::thread first([&] { seen[0] = value.to_quom_value(); });
  std::thread second([&] { seen[1] = value.to_quom_value(); });
  first.join();
  second.join();
  ASSERT_NE(seen[0].get_if<QuomMapValue>(), nullptr);
  EXPECT_TRUE(seen[0].get_if<QuomMapValue>()->ptr_eq(*seen[1].get_if<QuomMapValue>()));
  EXPECT_EQ(&seen[0].get_if<QuomMapValue>()->get(), value.map_entries());
}

TEST(StoredReadsDeathTest, ReadOfTheWrongKindStops) {
  StoredDoc d;
  const ContainerIdx l = d.idx("l", ContainerType::List);
  ContainerWrapper* w = d.into.store.inner().get_mut(l);
  ASSERT_THAT(w->decode_state(l, d.ctx()), IsOk());
  EXPECT_DEATH((void)w->map_get(l, "k", d.ctx()), "map_get on a container state of kind List");
}

}  // namespace stored_reads_test_local
}  // namespace
}  // namespace quom
