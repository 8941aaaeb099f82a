// The alive set of the document state (its walk, parent checks and cache), the stored containers
// that no walk reaches, and the pruned shallow root state computed from them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-common/mergeable.h"
#include "quom-internal/state/container_store/entry_check.h"
#include "quom-internal/state/created_children.h"
#include "quom-internal/state/shallow_snapshot.h"
#include "quom-internal/state/tests/doc_state_test_util.h"

namespace quom {
namespace {
namespace doc_state_alive_test_local {

using doc_state_test::kPeer;
using doc_state_test::StateDoc;
using ::quom::testing::IsErr;
using ::quom::testing::IsOk;

// Containers put straight into a document state's store, with the parents their entries are to
// name, and the store's export.
struct Source {
  StateDoc d;
  Lamport lamport = 0;

  ContainerIdx root(std::string_view name, ContainerType type = ContainerType::Map) {
    const ContainerIdx idx = d.root(name, type);
    d.state.store.ensure_container(*d.arena.idx_to_id(idx));
    return idx;
  }
  // A normal container whose entry names `parent` (none: no parent), present in the store.
  ContainerID child(std::optional<ContainerIdx> parent, ID id,
                    ContainerType type = ContainerType::Map) {
    const ContainerID child_id = ContainerID::new_normal(id, type);
    d.arena.set_parent(d.arena.register_container(child_id), parent);
    d.state.store.ensure_container(child_id);
    return child_id;
  }
  ContainerIdx idx(const ContainerID& id) { return *d.arena.id_to_idx(id); }
  void hold(ContainerIdx map, std::string_view key, QuomValue value) {
    d.state.store.get_or_create_mut(map).as<MapState>()->insert(
        InternalString(key), MapValue{std::move(value), ++lamport, kPeer});
  }
  kv::SharedBytes bytes(std::optional<Frontiers> fr = std::nullopt) {
    InnerStore& inner = d.state.store.inner();
    EXPECT_THAT(inner.flush(), IsOk());
    if (fr) {
      EXPECT_THAT(inner.kv().insert(as_bytes(kFrontiersKey), kv::SharedBytes(fr->encode())),
                  IsOk());
    }
    kv::SharedBytes out = inner.kv().export_all();
    if (fr) inner.kv().remove(as_bytes(kFrontiersKey));
    return out;
  }
  // A fresh document state holding these containers only as stored entries.
  std::unique_ptr<StateDoc> decoded() {
    auto into = std::make_unique<StateDoc>();
    EXPECT_THAT(into->state.store.inner().decode(bytes()), IsOk());
    return into;
  }
};

// The debug forms of the set's ids, ordered.
std::set<std::string> ids_of(const SharedArena& arena, const AliveSet& alive) {
  std::set<std::string> ids;
  for (ContainerIdx idx : alive) ids.insert(debug_string(*arena.idx_to_id(idx)));
  return ids;
}

QuomError decode_error(std::string message) {
  return QuomError(QuomError::DecodeError{std::move(message)});
}

// A root map "m" holding a list with a text in it, a child map under a mergeable marker that
// exists nowhere yet, and a plain value; a tree with a live and a deleted node; a root text; a
// root registered but stored nowhere.
struct Nested {
  Source s;
  ContainerIdx m = s.root("m");
  ContainerID list = s.child(m, ID{kPeer, 0}, ContainerType::List);
  ContainerID text = s.child(s.idx(list), ID{kPeer, 1}, ContainerType::Text);
  ContainerID merged =
      ContainerID::new_mergeable(*s.d.arena.idx_to_id(m), "mm", ContainerType::Map);
  ContainerIdx tree = s.root("tree", ContainerType::Tree);
  ContainerIdx body = s.root("body", ContainerType::Text);
  static constexpr TreeID kLive{kPeer, 2}, kGone{kPeer, 3};

  Nested() {
    s.hold(m, "list", QuomValue(list));
    s.hold(m, "mm", mergeable_marker(*s.d.arena.idx_to_id(m), "mm", ContainerType::Map));
    s.hold(m, "plain", QuomValue(int64_t{4}));
    s.d.state.store.get_or_create_mut(s.idx(list))
        .as<ListState>()
        ->insert(0, QuomValue(text), IdFull{kPeer, 1, 1});
    TreeState& nodes = *s.d.state.store.get_or_create_mut(tree).as<TreeState>();
    const FractionalIndex at = FractionalIndex::from_bytes(Bytes{0x80});
    EXPECT_THAT(nodes.mov(kLive, TreeParentId::Root{}, IdFull{kPeer, 2, 2}, at, true), IsOk());
    EXPECT_THAT(nodes.mov(kGone, TreeParentId::Root{}, IdFull{kPeer, 3, 3}, at, true), IsOk());
    EXPECT_THAT(nodes.mov(kGone, TreeParentId::Deleted{}, IdFull{kPeer, 4, 4}, std::nullopt, true),
                IsOk());
    for (TreeID node : {kLive, kGone}) s.child(tree, ID{node.peer, node.counter});
    s.d.root("never", ContainerType::List);
  }

  std::set<std::string> expected() const {
    const SharedArena& arena = s.d.arena;
    std::set<std::string> out;
    for (const ContainerID& id :
         {*arena.idx_to_id(m), list, text, merged, *arena.idx_to_id(tree), tree_meta_map_id(kLive),
          tree_meta_map_id(kGone), *arena.idx_to_id(body)}) {
      out.insert(debug_string(id));
    }
    return out;
  }
};

TEST(AliveSet, WalksValuesMarkersAndTreeNodesFromStoredEntries) {
  Nested n;
  std::unique_ptr<StateDoc> into = n.s.decoded();
  DocState& state = into->state;
  auto alive = state.ensure_all_alive_containers();
  ASSERT_THAT(alive, IsOk());
  EXPECT_EQ(ids_of(state.arena, **alive), n.expected());
  // Nothing was built or kept but the mergeable child, which existed nowhere and is now an empty
  // state and a retention root.
  const ContainerIdx merged = *state.arena.id_to_idx(n.merged);
  EXPECT_EQ(state.store.inner().resident_containers(), std::vector<ContainerIdx>{merged});
  const std::vector<ContainerIdx> roots = state.existing_retention_roots();
  EXPECT_NE(std::find(roots.begin(), roots.end(), merged), roots.end());
  ASSERT_TRUE(state.alive_cache.has_value());
  EXPECT_EQ(state.alive_cache->retention_roots, roots);
  EXPECT_EQ(state.store.inner().load_level(), LoadLevel::kRoots);
  // The walk recorded the parents it checked.
  EXPECT_EQ(state.arena.get_registered_parent(*state.arena.id_to_idx(n.text)),
            ParentLink(*state.arena.id_to_idx(n.list)));

  // The resident states of the document that made them give the same set.
  auto from_states = n.s.d.state.ensure_all_alive_containers();
  ASSERT_THAT(from_states, IsOk());
  EXPECT_EQ(ids_of(n.s.d.arena, **from_states), n.expected());
}

TEST(AliveSet, CachedPerFrontiersAndRootsButNotInATransaction) {
  Nested n;
  DocState& state = n.s.d.state;
  auto first = state.ensure_all_alive_containers();
  ASSERT_THAT(first, IsOk());
  auto again = state.ensure_all_alive_containers();
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->get(), first->get()) << "the same shared set";

  state.frontiers = Frontiers(ID{kPeer, 4});
  auto moved = state.ensure_all_alive_containers();
  ASSERT_THAT(moved, IsOk());
  EXPECT_NE(moved->get(), first->get());
  EXPECT_EQ(**moved, **first);
  EXPECT_EQ(state.alive_cache->frontiers, Frontiers(ID{kPeer, 4}));

  state.store.ensure_container(ContainerID::new_root("late", ContainerType::List));
  auto rooted = state.ensure_all_alive_containers();
  ASSERT_THAT(rooted, IsOk());
  EXPECT_NE(rooted->get(), moved->get()) << "a new retention root";
  EXPECT_EQ((*rooted)->size(), (*moved)->size() + 1);

  // Inside a transaction the cache, though it fits, is not read, and not replaced.
  state.in_transaction = true;
  const ContainerID added = n.s.child(n.m, ID{kPeer, 9});
  n.s.hold(n.m, "added", QuomValue(added));
  auto in_txn = state.ensure_all_alive_containers();
  ASSERT_THAT(in_txn, IsOk());
  EXPECT_TRUE((*in_txn)->contains(*state.arena.id_to_idx(added)));
  ASSERT_TRUE(state.alive_cache.has_value());
  EXPECT_EQ(state.alive_cache->alive.get(), rooted->get());
  state.in_transaction = false;
  auto after = state.ensure_all_alive_containers();
  ASSERT_THAT(after, IsOk());
  EXPECT_EQ(after->get(), rooted->get()) << "same frontiers and roots";
}

TEST(AliveSet, CacheEstimateCountsRootSlotsAndSetRoom) {
  std::vector<ContainerIdx> roots;
  roots.reserve(10);
  AliveSet alive;
  alive.reserve(100);
  for (uint32_t i = 0; i < 3; ++i)
    alive.insert(ContainerIdx::from_index_and_type(i, ContainerType::Map));
  const auto room =
      static_cast<size_t>(static_cast<float>(alive.bucket_count()) * alive.max_load_factor());
  ASSERT_GE(room, 100u);
  EXPECT_EQ(alive_cache_estimate(roots, alive), 40u + 12u * room);
  EXPECT_EQ(kAliveCacheLimitBytes, 4u * 1024 * 1024);
}

TEST(AliveSet, AStoredChildNamingAnotherParentFails) {
  Source s;
  const ContainerIdx a = s.root("a");
  const ContainerIdx b = s.root("b");
  const ContainerID child = s.child(b, ID{kPeer, 0}, ContainerType::List);
  s.hold(a, "child", QuomValue(child));
  std::unique_ptr<StateDoc> into = s.decoded();
  EXPECT_THAT(into->state.ensure_all_alive_containers(),
              IsErr(decode_error("container Normal(List 0@7) expects parent Some(Root(\"a\" Map)), "
                                 "but its snapshot state encodes parent Some(Root(\"b\" Map))")));
  EXPECT_FALSE(into->state.alive_cache.has_value());

  // Held by its own parent as well: the walk meets it a second time and checks its header again.
  s.hold(b, "child", QuomValue(child));
  into = s.decoded();
  EXPECT_THAT(into->state.ensure_all_alive_containers(),
              IsErr(decode_error("container Normal(List 0@7) expects parent Some(Root(\"a\" Map)), "
                                 "but its snapshot state encodes parent Some(Root(\"b\" Map))")));
}

TEST(AliveSet, ARegisteredParentThatDiffersFails) {
  Source s;
  const ContainerIdx a = s.root("a");
  const ContainerID child = s.child(a, ID{kPeer, 0}, ContainerType::List);
  s.hold(a, "child", QuomValue(child));
  std::unique_ptr<StateDoc> into = s.decoded();
  const ContainerIdx x = into->root("x", ContainerType::Map);
  into->arena.set_parent(into->arena.register_container(child), x);
  EXPECT_THAT(into->state.ensure_all_alive_containers(),
              IsErr(decode_error("container Normal(List 0@7) expects parent Some(Root(\"a\" Map)), "
                                 "but its registered parent is Some(Root(\"x\" Map))")));
}

TEST(AliveSet, ParentCheckCases) {
  StateDoc d;
  const ContainerIdx a = d.root("a", ContainerType::Map);
  const ContainerID a_id = *d.arena.idx_to_id(a);
  const ContainerIdx plain = d.root("r", ContainerType::List);
  auto fresh = [&](Counter c) {
    return d.arena.register_container(ContainerID::new_normal(ID{kPeer, c}, ContainerType::Map));
  };
  struct Case {
    std::string_view name;
    ContainerIdx idx;
    std::optional<ContainerIdx> expected;
    StoredParent stored;
    std::optional<std::string> error;
  };
  const ContainerIdx unlinked = fresh(0);
  const ContainerIdx linked = fresh(1);
  d.arena.set_parent(linked, a);
  const ContainerIdx unlinked_root_parent = fresh(2);
  const Case cases[] = {
      {"not stored, nothing registered: recorded", unlinked, a, StoredParent(), std::nullopt},
      {"stored and registered alike", linked, a, StoredParent(a_id), std::nullopt},
      {"stored without a parent, expected one", linked, a,
       StoredParent(std::optional<ContainerID>()),
       "container Normal(Map 1@7) expects parent Some(Root(\"a\" Map)), but its snapshot state "
       "encodes parent None"},
      {"a root expected under a map", plain, a, StoredParent(),
       "container Root(\"r\" List) expects parent Some(Root(\"a\" Map)), but its registered "
       "parent is None"},
      {"a registered parent, none expected", linked, std::nullopt, StoredParent(),
       "container Normal(Map 1@7) expects parent None, but its registered parent is "
       "Some(Root(\"a\" Map))"},
      {"stored without a parent, none registered: recorded", unlinked_root_parent, std::nullopt,
       StoredParent(std::optional<ContainerID>()), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = d.state.validate_alive_parent_with_encoded(c.idx, c.expected, c.stored);
    if (c.error) {
      EXPECT_THAT(checked, IsErr(decode_error(*c.error)));
    } else {
      EXPECT_THAT(checked, IsOk());
      EXPECT_EQ(d.arena.get_registered_parent(c.idx), std::optional<ParentLink>(c.expected));
    }
  }
}

// Under root "r": A (held), B (not held) with C below it, D made after the version vector, E of
// a peer it does not name, F with a negative counter.
struct Unreached {
  Source s;
  ContainerIdx r = s.root("r");
  ContainerID a = s.child(r, ID{kPeer, 0});
  ContainerID b = s.child(r, ID{kPeer, 1});
  ContainerID c = s.child(s.idx(b), ID{kPeer, 2}, ContainerType::Text);
  ContainerID d = s.child(r, ID{kPeer, 20});
  ContainerID e = s.child(r, ID{kPeer + 1, 0});
  ContainerID f = s.child(r, ID{kPeer, -1});
  VersionVector vv;

  Unreached() {
    s.hold(r, "a", QuomValue(a));
    vv.set(kPeer, 10);
  }
};

TEST(UnreachedStored, CandidatesBelowTheVersionThatNoWalkReaches) {
  Unreached u;
  std::unique_ptr<StateDoc> into = u.s.decoded();
  auto unreached = into->state.unreached_stored_containers(u.vv);
  ASSERT_THAT(unreached, IsOk());
  EXPECT_EQ(*unreached, (std::vector<Bytes>{u.b.to_bytes(), u.c.to_bytes()}));

  // Without any root that is some candidate's stored parent, every candidate is unreached.
  Source s;
  const ContainerIdx r = s.root("r");
  const ContainerID late = s.child(r, ID{kPeer, 50});
  const ContainerID below = s.child(s.idx(late), ID{kPeer, 0});
  s.hold(r, "late", QuomValue(late));
  s.hold(s.idx(late), "below", QuomValue(below));
  into = s.decoded();
  unreached = into->state.unreached_stored_containers(u.vv);
  ASSERT_THAT(unreached, IsOk());
  EXPECT_EQ(*unreached, std::vector<Bytes>{below.to_bytes()});
}

TEST(UnreachedStored, ACandidateReferencedByAnotherThanItsParentFails) {
  Source s;
  const ContainerIdx a = s.root("a");
  const ContainerIdx b = s.root("b");
  const ContainerID own = s.child(a, ID{kPeer, 1});
  const ContainerID foreign = s.child(b, ID{kPeer, 0});
  s.hold(a, "own", QuomValue(own));
  s.hold(a, "foreign", QuomValue(foreign));
  std::unique_ptr<StateDoc> into = s.decoded();
  VersionVector vv;
  vv.set(kPeer, 10);
  EXPECT_THAT(into->state.unreached_stored_containers(vv),
              IsErr(decode_error("container Normal(Map 0@7) is referenced by Root(\"a\" Map), but "
                                 "its snapshot state encodes parent Some(Root(\"b\" Map))")));
}

std::shared_ptr<GcStore> shallow_of(Source& s, const Frontiers& start) {
  const kv::SharedBytes bytes = s.bytes(start);
  InnerStore inner(s.d.arena, s.d.config);
  EXPECT_THAT(inner.decode(bytes), IsOk());
  return std::make_shared<GcStore>(start, bytes, std::move(inner), s.d.peer);
}

TEST(PrunedRoot, RemovesTheUnreachedDeadContainersAndKeepsTheFrontiers) {
  Unreached u;
  const Frontiers start(ID{kPeer, 9});
  std::shared_ptr<GcStore> gc = shallow_of(u.s, start);
  const std::optional<PrunedRootState>& pruned = PrunedRootState::get_or_compute(*gc, u.vv);
  ASSERT_TRUE(pruned.has_value());
  EXPECT_EQ(pruned->removed_keys, (std::vector<Bytes>{u.b.to_bytes(), u.c.to_bytes()}));
  EXPECT_EQ(&PrunedRootState::get_or_compute(*gc, u.vv), &pruned);

  StateDoc loaded;
  auto fr = loaded.state.store.inner().decode(pruned->bytes);
  ASSERT_THAT(fr, IsOk());
  EXPECT_EQ(*fr, std::optional<Frontiers>(start));
  std::set<Bytes> kept = loaded.state.store.inner().kv().keys();
  std::set<Bytes> all = u.s.d.state.store.inner().kv().keys();
  all.erase(u.b.to_bytes());
  all.erase(u.c.to_bytes());
  EXPECT_EQ(kept, all);
}

TEST(PrunedRoot, NoneWhenNothingIsUnreachedOrWhatIsUnreachedLivesOrOnFailure) {
  struct Case {
    std::string_view name;
    std::function<void(Source&)> build;
  };
  const Case cases[] = {
      {"everything reached",
       [](Source& s) {
         const ContainerIdx r = s.root("r");
         s.hold(r, "a", QuomValue(s.child(r, ID{kPeer, 0})));
       }},
      {"unreached but alive",
       [](Source& s) {
         const ContainerIdx r = s.root("r");
         const ContainerID late = s.child(r, ID{kPeer, 50});
         s.hold(r, "late", QuomValue(late));
         s.hold(s.idx(late), "below", QuomValue(s.child(s.idx(late), ID{kPeer, 0})));
       }},
      {"a walk that fails",
       [](Source& s) {
         const ContainerIdx a = s.root("a");
         const ContainerIdx b = s.root("b");
         s.hold(a, "own", QuomValue(s.child(a, ID{kPeer, 1})));
         s.hold(a, "foreign", QuomValue(s.child(b, ID{kPeer, 0})));
       }},
      {"an alive set that fails",
       [](Source& s) {
         const ContainerIdx a = s.root("a");
         const ContainerIdx b = s.root("b");
         s.child(a, ID{kPeer, 0});  // unreached
         s.hold(a, "x", QuomValue(s.child(b, ID{kPeer, 60})));
       }},
  };
  VersionVector vv;
  vv.set(kPeer, 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source s;
    c.build(s);
    std::shared_ptr<GcStore> gc = shallow_of(s, Frontiers(ID{kPeer, 9}));
    EXPECT_EQ(PrunedRootState::get_or_compute(*gc, vv), std::nullopt);
  }
}

TEST(PrunedRoot, ConcurrentFirstCallersShareOneComputation) {
  Unreached u;
  std::shared_ptr<GcStore> gc = shallow_of(u.s, Frontiers(ID{kPeer, 9}));
  std::vector<const std::optional<PrunedRootState>*> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = &PrunedRootState::get_or_compute(*gc, u.vv); });
  }
  for (std::thread& t : threads) t.join();
  for (const auto* p : seen) {
    EXPECT_EQ(p, seen[0]);
    ASSERT_TRUE(p->has_value());
    EXPECT_EQ((*p)->removed_keys.size(), 2u);
  }
}

TEST(AliveKeys, TheStoredKeysOfTheSet) {
  StateDoc d;
  const ContainerID root = ContainerID::new_root("r", ContainerType::Map);
  const ContainerID child = ContainerID::new_normal(ID{kPeer, 3}, ContainerType::Text);
  const AliveSet alive = {d.arena.register_container(root), d.arena.register_container(child)};
  EXPECT_EQ(shallow_snapshot::alive_indices_to_bytes(d.arena, alive),
            (std::set<Bytes>{root.to_bytes(), child.to_bytes()}));
}

}  // namespace doc_state_alive_test_local
}  // namespace
}  // namespace quom
