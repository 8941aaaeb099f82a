#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-common/tests/alloc_counter.h"
#include "quom-internal/arena/shared_arena.h"

namespace quom {
namespace {
namespace shared_arena_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOkAndHolds;
using ::testing::ElementsAre;
using ::testing::Optional;

ContainerID root(std::string_view name, ContainerType type = ContainerType::Map) {
  return ContainerID::new_root(name, type);
}
ContainerID normal(Counter counter, ContainerType type = ContainerType::Map, PeerID peer = 7) {
  return ContainerID::new_normal(ID{peer, counter}, type);
}

const std::optional<ParentLink> kUndetermined = std::nullopt;
const std::optional<ParentLink> kNoParent{std::in_place};
std::optional<ParentLink> parent_is(ContainerIdx p) {
  return std::optional<ParentLink>(p);
}

TEST(SharedArena, RegistrationGivesStableHandles) {
  SharedArena arena;
  ContainerIdx map = arena.register_container(root("doc", ContainerType::Map));
  ContainerIdx text = arena.register_container(root("body", ContainerType::Text));
  EXPECT_EQ(map.to_u32(), 0u);
  EXPECT_EQ(text.to_u32(), 0x10000001u);
  EXPECT_EQ(arena.register_container(root("doc", ContainerType::Map)), map);
  EXPECT_EQ(arena.extent().containers, 2u) << "registering again adds nothing";

  ContainerIdx list = arena.register_container(normal(3, ContainerType::List));
  EXPECT_EQ(list.to_index(), 2u);
  EXPECT_EQ(arena.id_to_idx(normal(3, ContainerType::List)), list);
  EXPECT_EQ(arena.id_to_idx(normal(3, ContainerType::Text)), std::nullopt);
  EXPECT_EQ(arena.idx_to_id(text), root("body", ContainerType::Text));
  // The kind bits are not compared; an index past the end is none.
  EXPECT_EQ(arena.get_container_id(ContainerIdx::from_u32(1)), root("body", ContainerType::Text));
  EXPECT_EQ(arena.idx_to_id(ContainerIdx::from_u32(3)), std::nullopt);

  EXPECT_THAT(arena.root_containers(), ElementsAre(map, text));
  EXPECT_THAT(arena.plain_root_containers(), ElementsAre(map, text));
  SharedArena same = arena;  // a handle to the same tables
  EXPECT_EQ(same.id_to_idx(root("doc")), map);
}

TEST(SharedArena, RootsHaveDepthOneAndNoParent) {
  SharedArena arena;
  ContainerIdx doc = arena.register_container(root("doc"));
  ContainerIdx other = arena.register_container(root("other"));
  EXPECT_EQ(arena.get_depth(doc), 1);
  EXPECT_EQ(arena.resolve_parent(doc), kNoParent);
  EXPECT_EQ(arena.get_registered_parent(doc), kNoParent);
  // A plain root has no parent whatever the links say.
  arena.set_parent(doc, other);
  EXPECT_EQ(arena.resolve_parent(doc), kNoParent);
  EXPECT_EQ(arena.get_parent(doc), std::nullopt);
}

TEST(SharedArena, MergeableChildRegistersTheParentItsNameEncodes) {
  SharedArena arena;
  ContainerID child = ContainerID::new_mergeable(root("doc"), "k", ContainerType::Text);
  ContainerIdx child_idx = arena.register_container(child);
  EXPECT_EQ(child_idx.to_u32(), 0x10000000u);
  std::optional<ContainerIdx> doc = arena.id_to_idx(root("doc"));
  ASSERT_EQ(doc, ContainerIdx::from_u32(1)) << "the parent takes the index after the child";
  EXPECT_EQ(arena.get_registered_parent(child_idx), parent_is(*doc));
  EXPECT_EQ(arena.resolve_parent(child_idx), parent_is(*doc));
  EXPECT_EQ(arena.get_depth(child_idx), 2);
  EXPECT_THAT(arena.root_containers(), ElementsAre(child_idx, *doc));
  EXPECT_THAT(arena.plain_root_containers(), ElementsAre(*doc));
}

TEST(SharedArena, NestedMergeableChildrenRegisterFromTheChildUp) {
  SharedArena arena;
  ContainerID mid = ContainerID::new_mergeable(root("doc"), "a", ContainerType::Map);
  ContainerID leaf = ContainerID::new_mergeable(mid, "b", ContainerType::List);
  ContainerIdx leaf_idx = arena.register_container(leaf);
  ContainerIdx mid_idx = *arena.id_to_idx(mid);
  ContainerIdx doc_idx = *arena.id_to_idx(root("doc"));
  EXPECT_EQ(leaf_idx.to_index(), 0u);
  EXPECT_EQ(mid_idx.to_index(), 1u);
  EXPECT_EQ(doc_idx.to_index(), 2u);
  EXPECT_EQ(arena.get_depth(leaf_idx), 3);
  EXPECT_EQ(arena.get_parent(leaf_idx), mid_idx);
}

TEST(SharedArena, MergeableChildOfANormalMap) {
  SharedArena arena;
  ContainerIdx doc = arena.register_container(root("doc"));
  ContainerIdx child =
      arena.register_container(ContainerID::new_mergeable(normal(3), "x", ContainerType::Text));
  ContainerIdx map = *arena.id_to_idx(normal(3));
  EXPECT_EQ(arena.get_registered_parent(child), parent_is(map));
  arena.set_creator_resolver([](const SharedArena&, ID) -> uint8_t { return 1; });
  EXPECT_EQ(arena.get_depth(child), std::nullopt) << "the map's own parent is not known yet";
  arena.set_parent(map, doc);
  EXPECT_EQ(arena.get_depth(child), 3);
}

TEST(SharedArena, DeeplyNestedMergeableNamesRegisterWithoutRecursion) {
  SharedArena arena;
  ContainerID id = root("doc");
  constexpr int kLevels = 3000;
  for (int i = 0; i < kLevels; ++i) id = ContainerID::new_mergeable(id, "k", ContainerType::Map);
  ContainerIdx leaf = arena.register_container(id);
  EXPECT_EQ(leaf.to_index(), 0u);
  EXPECT_EQ(arena.id_to_idx(root("doc")), ContainerIdx::from_u32(kLevels));
  EXPECT_EQ(arena.get_depth(leaf), kLevels + 1);
}

TEST(SharedArena, SetParentRecordsLinksAndDepths) {
  SharedArena arena;
  ContainerIdx doc = arena.register_container(root("doc"));
  ContainerIdx a = arena.register_container(normal(1));
  ContainerIdx b = arena.register_container(normal(2));
  ContainerIdx c = arena.register_container(normal(3));
  EXPECT_EQ(arena.get_registered_parent(a), kUndetermined);

  arena.set_parent(b, a);  // a's depth is not known yet
  arena.set_parent(a, doc);
  EXPECT_EQ(arena.get_registered_parent(b), parent_is(a));
  EXPECT_EQ(arena.get_depth(a), 2);
  EXPECT_EQ(arena.get_depth(b), 3) << "computed through the links";
  arena.set_parent(c, b);
  EXPECT_EQ(arena.get_depth(c), 4);
  EXPECT_EQ(arena.get_parent(c), b);

  arena.set_parent(c, std::nullopt);  // replaced: now without a parent
  EXPECT_EQ(arena.get_depth(c), 1);
  EXPECT_EQ(arena.get_registered_parent(c), kNoParent);
}

TEST(SharedArena, UndeterminedParentWithACreatorResolver) {
  SharedArena arena;
  ContainerIdx lost = arena.register_container(normal(1));
  std::vector<ID> asked;
  arena.set_creator_resolver([&](const SharedArena&, ID id) -> uint8_t {
    asked.push_back(id);
    return 1;  // could not load the block
  });
  EXPECT_EQ(arena.resolve_parent(lost), kUndetermined);
  EXPECT_EQ(arena.get_parent(lost), std::nullopt);
  EXPECT_EQ(arena.get_depth(lost), std::nullopt);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), (ID{7, 1}));
}

TEST(SharedArenaDeathTest, UndeterminedParentWithoutACreatorResolver) {
  SharedArena arena;
  ContainerIdx lost = arena.register_container(normal(1));
  EXPECT_EQ(arena.get_depth(lost), std::nullopt);
  EXPECT_DEATH((void)arena.get_parent(lost), "InternalError: Parent is not registered");
  EXPECT_DEATH((void)arena.get_depth(ContainerIdx::from_u32(5)),
               "container index past the end of the arena");
  EXPECT_DEATH(arena.set_parent(lost, ContainerIdx::from_u32(5)),
               "container index past the end of the arena");
}

TEST(SharedArena, CreatorResolverLoadsTheLink) {
  SharedArena arena;
  ContainerIdx child = arena.register_container(normal(5));
  arena.set_creator_resolver([](const SharedArena& a, ID id) -> uint8_t {
    // As parsing the creating block does: register the op's container and link the child.
    ContainerIdx parent = a.register_container(root("doc"));
    a.set_parent(*a.id_to_idx(ContainerID::new_normal(id, ContainerType::Map)), parent);
    return 0;
  });
  ContainerIdx doc = ContainerIdx::from_index_and_type(1, ContainerType::Map);
  EXPECT_EQ(arena.resolve_parent(child), parent_is(doc));
  EXPECT_EQ(arena.get_depth(child), 2);
}

TEST(SharedArena, CallCreatorResolverRunsItUnlocked) {
  SharedArena arena;
  EXPECT_EQ(arena.call_creator_resolver(ID{7, 5}), std::nullopt) << "no resolver installed";
  std::vector<ID> asked;
  arena.set_creator_resolver([&](const SharedArena& a, ID id) -> uint8_t {
    asked.push_back(id);
    // Writing to the arena from inside would block if the call held its tables' lock.
    a.set_parent(a.register_container(ContainerID::new_normal(id, ContainerType::Map)),
                 std::nullopt);
    return id.counter == 5 ? 0 : 1;
  });
  EXPECT_EQ(arena.call_creator_resolver(ID{7, 5}), 0);
  EXPECT_EQ(arena.call_creator_resolver(ID{7, 6}), 1);
  EXPECT_EQ(asked, (std::vector<ID>{{7, 5}, {7, 6}}));
  EXPECT_EQ(arena.get_depth(*arena.id_to_idx(normal(5))), 1);
}

TEST(SharedArena, ParentResolverGivesLinksFromStoredState) {
  SharedArena arena;
  ContainerIdx child = arena.register_container(normal(9, ContainerType::Text));
  std::vector<ContainerID> asked;
  arena.set_parent_resolver([&](const ContainerID& id) -> std::optional<ContainerID> {
    asked.push_back(id);
    if (id == normal(9, ContainerType::Text)) return normal(8);
    if (id == normal(8)) return root("doc");
    return std::nullopt;
  });
  EXPECT_EQ(arena.get_depth(child), 3);
  ASSERT_THAT(arena.id_to_idx(normal(8)), Optional(::testing::_));
  ContainerIdx mid = *arena.id_to_idx(normal(8));
  EXPECT_EQ(arena.get_registered_parent(child), parent_is(mid)) << "the walk records the links";
  EXPECT_EQ(asked.front(), normal(9, ContainerType::Text));
}

TEST(SharedArena, DepthComputationAsksTheParentResolverWithoutRecordingTheLink) {
  SharedArena arena;
  ContainerIdx child = arena.register_container(normal(1));
  int calls = 0;
  // Silent during the walk, answering only in the computation that follows it.
  arena.set_parent_resolver([&](const ContainerID&) -> std::optional<ContainerID> {
    if (++calls == 1) return std::nullopt;
    return root("doc");
  });
  EXPECT_EQ(arena.get_depth(child), 2);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(arena.get_registered_parent(child), kUndetermined);
  ContainerIdx doc = *arena.id_to_idx(root("doc"));
  EXPECT_EQ(arena.get_depth(doc), 1);
  EXPECT_EQ(arena.get_depth(child), 2) << "cached";
  EXPECT_EQ(calls, 2);
}

// A chain of `links` parent links above `bottom`, linked from the bottom up so that no depth is
// known until it is computed. Returns the containers from the root down.
std::vector<ContainerIdx> build_chain(SharedArena& arena, uint32_t links) {
  std::vector<ContainerIdx> chain;
  chain.push_back(arena.register_container(root("top")));
  for (uint32_t i = 0; i < links; ++i) {
    chain.push_back(arena.register_container(normal(static_cast<Counter>(i))));
  }
  for (size_t i = chain.size() - 1; i > 0; --i) arena.set_parent(chain[i], chain[i - 1]);
  return chain;
}

TEST(SharedArena, DeepChainsAreWalkedWithoutRecursion) {
  SharedArena arena;
  std::vector<ContainerIdx> chain = build_chain(arena, 65535);
  // The bottom would be at depth 65,536, which 16 bits cannot hold.
  EXPECT_EQ(arena.get_depth(chain.back()), std::nullopt);
  EXPECT_EQ(arena.get_depth(chain[chain.size() - 2]), 65535);
  EXPECT_EQ(arena.get_depth(chain[1]), 2);

  SharedArena longer;
  std::vector<ContainerIdx> too_long = build_chain(longer, 65536);
  EXPECT_EQ(longer.get_depth(too_long.back()), std::nullopt);
  EXPECT_EQ(longer.get_depth(too_long[65534]), 65535);
}

TEST(SharedArena, ParentCyclesGiveNoDepth) {
  SharedArena arena;
  ContainerIdx a = arena.register_container(normal(1));
  ContainerIdx b = arena.register_container(normal(2));
  ContainerIdx c = arena.register_container(normal(3));
  arena.set_parent(a, b);
  arena.set_parent(b, a);
  arena.set_parent(c, c);
  EXPECT_EQ(arena.get_depth(a), std::nullopt);
  EXPECT_EQ(arena.get_depth(b), std::nullopt);
  EXPECT_EQ(arena.get_depth(c), std::nullopt);
}

TEST(SharedArena, ContainerLimit) {
  SharedArena arena = SharedArena::with_container_limit(2);
  EXPECT_THAT(arena.try_register_container(root("a")), IsOkAndHolds(ContainerIdx::from_u32(0)));
  EXPECT_EQ(arena.register_container(normal(1)).to_index(), 1u);
  EXPECT_THAT(arena.try_register_container(normal(2)),
              IsErr(QuomError(QuomError::DecodeDataCorruptionError{})));
  EXPECT_EQ(arena.extent().containers, 2u);
  EXPECT_THAT(arena.try_register_container(root("a")), IsOkAndHolds(ContainerIdx::from_u32(0)))
      << "known ids still resolve at the limit";
}

// Every container an op creates is registered by its normal id: that costs the table's entry
// (the lists of ids and depths grow by doubling), not lists of the parents a name encodes.
TEST(SharedArena, NormalIdsRegisterWithAboutOneAllocationEach) {
  SharedArena arena;
  constexpr Counter kIds = 1000;
  const size_t before = ::quom::testing::thread_allocations();
  for (Counter c = 0; c < kIds; ++c) {
    ASSERT_EQ(arena.register_container(normal(c)).to_index(), static_cast<uint32_t>(c));
  }
  EXPECT_LT(::quom::testing::thread_allocations() - before, size_t{kIds} * 5 / 4);
  EXPECT_EQ(arena.id_to_idx(normal(kIds - 1)), ContainerIdx::from_u32(kIds - 1));
}

TEST(SharedArena, ManyIdsRegisterInOrderUntilTheLimit) {
  SharedArena arena = SharedArena::with_container_limit(3);
  const ContainerIdx a = arena.register_container(root("a"));
  const std::vector<ContainerID> ids = {normal(1), root("a"), normal(2)};
  EXPECT_THAT(arena.try_register_containers(ids),
              IsOkAndHolds(std::vector<ContainerIdx>{ContainerIdx::from_u32(1), a,
                                                     ContainerIdx::from_u32(2)}));
  const std::vector<ContainerID> past = {root("a"), normal(3), normal(4)};
  EXPECT_THAT(arena.try_register_containers(past),
              IsErr(QuomError(QuomError::DecodeDataCorruptionError{})));
  EXPECT_EQ(arena.extent().containers, 3u);
}

TEST(SharedArena, ContainerLimitCountsTheParentsANameBringsIn) {
  SharedArena arena = SharedArena::with_container_limit(2);
  ContainerID mid = ContainerID::new_mergeable(root("doc"), "a", ContainerType::Map);
  ContainerID leaf = ContainerID::new_mergeable(mid, "b", ContainerType::List);
  EXPECT_THAT(arena.try_register_container(leaf),
              IsErr(QuomError(QuomError::DecodeDataCorruptionError{})));
  EXPECT_EQ(arena.extent().containers, 0u) << "nothing half-registered";
  EXPECT_THAT(arena.try_register_container(mid), IsOkAndHolds(ContainerIdx::from_u32(0)));
}

TEST(SharedArenaDeathTest, LocalRegistrationPastTheLimitStops) {
  SharedArena arena = SharedArena::with_container_limit(1);
  arena.register_container(root("a"));
  EXPECT_DEATH(arena.register_container(root("b")), "at most 2\\^27 containers");
}

TEST(SharedArena, AllocatesTextAndReportsItsExtent) {
  SharedArena arena;
  EXPECT_TRUE(arena.can_import_snapshot());
  StrArena::Allocated a = arena.alloc_str_with_slice(std::string(300, 'x'));
  EXPECT_EQ(a.slice.start(), 0u);
  EXPECT_EQ(a.slice.end(), 300u);
  StrArena::Allocated b = arena.alloc_str_with_slice("añ");
  EXPECT_EQ(b.slice.start(), 300u);
  EXPECT_EQ(b.slice.end(), 303u);
  EXPECT_EQ(b.unicode_start, 300u);
  EXPECT_EQ(b.unicode_end, 302u);
  EXPECT_FALSE(arena.can_import_snapshot());
  arena.register_container(root("doc"));
  EXPECT_EQ(arena.extent(), (ArenaExtent{1, 303}));
  EXPECT_EQ(debug_string(arena.extent()), "ArenaExtent { containers: 1, str_bytes: 303 }");
}

TEST(SharedArena, RollbackKeepsRegistrationsAndDropsLaterLinks) {
  SharedArena arena;
  ContainerIdx doc = arena.register_container(root("doc"));
  ContainerIdx old_child = arena.register_container(normal(1));
  arena.set_parent(old_child, doc);
  ContainerIdx merged =
      arena.register_container(ContainerID::new_mergeable(root("doc"), "m", ContainerType::Text));
  StrArena::Allocated old_text = arena.alloc_str_with_slice("old");
  ArenaCheckpoint checkpoint = arena.checkpoint_for_rollback();
  EXPECT_EQ(checkpoint.containers, 3u);
  EXPECT_EQ(checkpoint.str_bytes, 3u);
  EXPECT_EQ(checkpoint.str_index_len, 1u);
  EXPECT_EQ(checkpoint.str_len_unicode, 3u);

  ContainerIdx new_child = arena.register_container(normal(2));
  ContainerIdx new_root = arena.register_container(root("later"));
  arena.set_parent(new_child, old_child);
  arena.set_parent(old_child, new_child);  // an old container relinked to a new one
  StrArena::Allocated new_text = arena.alloc_str_with_slice("new");
  arena.rollback(checkpoint);

  EXPECT_EQ(arena.idx_to_id(new_child), normal(2));
  EXPECT_EQ(arena.id_to_idx(root("later")), new_root);
  EXPECT_EQ(arena.register_container(normal(2)), new_child);
  EXPECT_EQ(arena.get_registered_parent(new_child), kUndetermined);
  EXPECT_EQ(arena.get_registered_parent(old_child), kUndetermined);
  EXPECT_EQ(arena.get_registered_parent(new_root), kNoParent) << "root entries stay";
  EXPECT_EQ(arena.get_depth(doc), 1) << "depths are computed again";
  EXPECT_EQ(arena.get_registered_parent(merged), parent_is(doc));
  EXPECT_EQ(arena.get_depth(new_root), 1);
  EXPECT_EQ(arena.get_depth(merged), 2) << "a mergeable child root keeps its link";
  EXPECT_EQ(arena.checkpoint_for_rollback().str_bytes, 3u);
  EXPECT_EQ(old_text.slice.bytes(), "old");
  EXPECT_EQ(new_text.slice.bytes(), "new");
  EXPECT_EQ(arena.alloc_str_with_slice("again").slice.start(), 3u);
}

TEST(SharedArena, RollbackToAnEmptyStringArenaAllowsASnapshotImport) {
  SharedArena arena;
  ArenaCheckpoint empty = arena.checkpoint_for_rollback();
  StrArena::Allocated text = arena.alloc_str_with_slice("abc");
  EXPECT_FALSE(arena.can_import_snapshot());
  arena.rollback(empty);
  EXPECT_TRUE(arena.can_import_snapshot());
  EXPECT_EQ(text.slice.bytes(), "abc");
}

}  // namespace shared_arena_test_local
}  // namespace
}  // namespace quom

namespace quom {
namespace {
namespace shared_arena_test_local {

TEST(SharedArenaForget, OnlyThePeersContainersFromTheCounterOnLoseParentAndDepth) {
  SharedArena arena;
  const ContainerIdx r = arena.register_container(ContainerID::new_root("r", ContainerType::Map));
  struct Case {
    const char* name;
    ContainerID id;
    bool forgotten;
  };
  const Case cases[] = {
      {"the peer's, below the counter", ContainerID::new_normal(ID{7, 3}, ContainerType::Map),
       false},
      {"the peer's, at the counter", ContainerID::new_normal(ID{7, 4}, ContainerType::Text), true},
      {"the peer's, above it", ContainerID::new_normal(ID{7, 9}, ContainerType::List), true},
      {"another peer's", ContainerID::new_normal(ID{8, 9}, ContainerType::Map), false},
  };
  std::vector<ContainerIdx> idx;
  for (const Case& c : cases) {
    idx.push_back(arena.register_container(c.id));
    arena.set_parent(idx.back(), r);
    ASSERT_EQ(arena.get_depth(idx.back()), std::optional<uint16_t>(2));
  }
  arena.forget_parents_created_since(7, 4);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(arena.id_to_idx(cases[i].id), idx[i]) << "the registration stays";
    if (cases[i].forgotten) {
      EXPECT_EQ(arena.get_registered_parent(idx[i]), std::nullopt);
      EXPECT_EQ(arena.get_depth(idx[i]), std::nullopt);
    } else {
      EXPECT_EQ(arena.get_registered_parent(idx[i]), std::optional<ParentLink>(r));
      EXPECT_EQ(arena.get_depth(idx[i]), std::optional<uint16_t>(2));
    }
  }
  EXPECT_EQ(arena.get_registered_parent(r), kNoParent);
}

}  // namespace shared_arena_test_local
}  // namespace
}  // namespace quom
