// One random nested history (a list of texts, a tree, a mergeable child map with child lists)
// stored and decoded into a fresh document state: its reads and its alive set must be those of
// the state that made it, from stored entries alone. Then, with some containers detached, its
// stored form as a shallow root state prunes exactly the containers nothing reaches.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/state/container_store/entry_check.h"
#include "quom-internal/state/created_children.h"
#include "quom-internal/state/tests/history_maker.h"

namespace quom {
namespace {
namespace doc_state_stored_history_test_local {

using doc_state_test::HistoryMaker;
using doc_state_test::peer_cell;
using ::quom::testing::IsOk;
using richtext::PosType;

// The store flushed and exported with "fr" holding `fr`.
kv::SharedBytes export_with_frontiers(DocState& state, const Frontiers& fr) {
  InnerStore& inner = state.store.inner();
  EXPECT_THAT(inner.flush(), IsOk());
  EXPECT_THAT(inner.kv().insert(as_bytes(kFrontiersKey), kv::SharedBytes(fr.encode())), IsOk());
  kv::SharedBytes out = inner.kv().export_all();
  inner.kv().remove(as_bytes(kFrontiersKey));
  return out;
}

// Every container the history registered, by id.
std::vector<ContainerID> all_ids(const SharedArena& arena) {
  std::vector<ContainerID> out;
  for (uint32_t i = 0; i < arena.extent().containers; ++i) {
    out.push_back(*arena.idx_to_id(ContainerIdx::from_index_and_type(i, ContainerType::Map)));
  }
  return out;
}

// The containers the alive walk must reach in the state that made the history: those reachable
// through their parents, and the metadata maps of every node the tree holds, deleted ones too.
std::set<std::string> reachable(HistoryMaker& h) {
  std::set<std::string> out;
  for (const ContainerID& id : all_ids(h.arena)) {
    if (h.local.get_reachable(id)) out.insert(debug_string(id));
  }
  for (const ContainerID& meta : h.local.store.get_or_create_imm(h.tree).get_child_containers()) {
    out.insert(debug_string(meta));
  }
  return out;
}

std::set<std::string> ids_of(const SharedArena& arena, const AliveSet& alive) {
  std::set<std::string> out;
  for (ContainerIdx idx : alive) out.insert(debug_string(*arena.idx_to_id(idx)));
  return out;
}

// The reads of the handles give the same answers in both states. Returns how many containers
// were read.
size_t expect_same_reads(HistoryMaker& h, DocState& loaded) {
  size_t read = 0;
  for (const ContainerID& id : all_ids(h.arena)) {
    SCOPED_TRACE(debug_string(id));
    const ContainerIdx a = *h.arena.id_to_idx(id);
    const ContainerIdx b = loaded.arena.register_container(id);
    const ContainerType kind = id.container_type();
    if (kind == ContainerType::Map) {
      EXPECT_EQ(h.local.get_map_entries(a), loaded.get_map_entries(b));
    } else if (kind == ContainerType::List || kind == ContainerType::MovableList) {
      const size_t len = h.local.get_list_len(a);
      EXPECT_EQ(loaded.get_list_len(b), len);
      for (size_t i = 0; i <= len; ++i) {
        EXPECT_EQ(loaded.get_list_value_at(b, i), h.local.get_list_value_at(a, i));
      }
    } else if (kind == ContainerType::Text) {
      for (PosType unit : {PosType::kBytes, PosType::kUtf16, PosType::kUnicode, PosType::kEvent}) {
        EXPECT_EQ(loaded.get_text_len(b, unit), h.local.get_text_len(a, unit));
      }
    } else {
      continue;
    }
    ++read;
  }
  return read;
}

void expect_no_state_built(DocState& state) {
  for (ContainerIdx idx : state.store.inner().resident_containers()) {
    SCOPED_TRACE(debug_string(*state.arena.idx_to_id(idx)));
    EXPECT_EQ(state.store.inner().resident(idx)->state(), nullptr);
  }
}

TEST(StoredHistory, DecodedStateReadsAndWalksAsTheOriginal) {
  HistoryMaker h;
  h.make(3000, /*with_tree=*/true, /*with_mergeable=*/true);
  ASSERT_FALSE(HasFatalFailure());
  const Frontiers fr = h.oplog.dag().frontiers();
  h.local.frontiers = fr;
  const kv::SharedBytes bytes = export_with_frontiers(h.local, fr);

  SharedArena arena;
  auto doc = std::make_shared<QuomDocInner>(arena);
  DocState loaded(arena, h.config, peer_cell(1), doc);
  auto decoded = loaded.store.inner().decode(bytes);
  ASSERT_THAT(decoded, IsOk());
  ASSERT_EQ(*decoded, std::optional<Frontiers>(fr));
  loaded.frontiers = fr;

  EXPECT_GT(expect_same_reads(h, loaded), 100u);
  expect_no_state_built(loaded);

  const std::set<std::string> expected = reachable(h);
  loaded.store.record_created_empty();
  auto alive = loaded.ensure_all_alive_containers();
  ASSERT_THAT(alive, IsOk());
  EXPECT_EQ(ids_of(loaded.arena, **alive), expected);
  EXPECT_EQ(loaded.store.take_created_empty(), std::vector<ContainerIdx>{})
      << "every alive container is stored";
  expect_no_state_built(loaded);
  auto original = h.local.ensure_all_alive_containers();
  ASSERT_THAT(original, IsOk());
  EXPECT_EQ(ids_of(h.arena, **original), expected);
  // Not everything registered is alive: the history deletes texts and lists.
  EXPECT_LT(expected.size(), all_ids(h.arena).size());
  EXPECT_TRUE(expected.contains(debug_string(*h.arena.idx_to_id(h.merge))));

  // The entity length builds the rope, and agrees.
  for (const ContainerID& id : all_ids(h.arena)) {
    if (id.container_type() != ContainerType::Text) continue;
    EXPECT_EQ(loaded.get_text_len(loaded.arena.register_container(id), PosType::kEntity),
              h.local.get_text_len(*h.arena.id_to_idx(id), PosType::kEntity));
  }
}

TEST(StoredHistory, AShallowRootPrunesTheDetachedContainers) {
  HistoryMaker h;
  h.make(3000, /*with_tree=*/true, /*with_mergeable=*/true);
  ASSERT_FALSE(HasFatalFailure());
  // Detach the list of texts and the mergeable map's child lists.
  std::set<std::string> detached = {debug_string(h.list_id)};
  for (const auto& [key, value] : h.local.get_map_entries(h.merge)) {
    if (const ContainerID* child = value.get_if<ContainerID>()) {
      detached.insert(debug_string(*child));
      h.set_key(h.merge, key.str(), std::nullopt);
    }
  }
  h.set_key(h.root, "list", std::nullopt);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GT(detached.size(), 1u);
  const Frontiers start = h.oplog.dag().frontiers();
  h.local.frontiers = start;
  const kv::SharedBytes bytes = export_with_frontiers(h.local, start);

  const std::set<std::string> alive = reachable(h);
  std::set<Bytes> expected_removed;
  std::set<Bytes> expected_kept;
  for (const Bytes& key : h.local.store.inner().kv().keys()) {
    const ContainerID id = ContainerID::from_bytes(key);
    if (id.is_normal() && !alive.contains(debug_string(id))) {
      expected_removed.insert(key);
    } else {
      expected_kept.insert(key);
    }
  }
  for (const std::string& id : detached) EXPECT_FALSE(alive.contains(id)) << id;

  SharedArena arena;
  InnerStore inner(arena, h.config);
  ASSERT_THAT(inner.decode(bytes), IsOk());
  GcStore gc(start, bytes, std::move(inner), peer_cell(1));
  const std::optional<PrunedRootState>& pruned =
      PrunedRootState::get_or_compute(gc, h.oplog.dag().vv());
  ASSERT_TRUE(pruned.has_value());
  EXPECT_EQ(std::set<Bytes>(pruned->removed_keys.begin(), pruned->removed_keys.end()),
            expected_removed);
  for (const std::string& id : detached) {
    SCOPED_TRACE(id);
    bool removed = false;
    for (const Bytes& key : pruned->removed_keys) {
      removed = removed || debug_string(ContainerID::from_bytes(key)) == id;
    }
    EXPECT_TRUE(removed);
  }

  InnerStore again(SharedArena(), h.config);
  auto fr = again.decode(pruned->bytes);
  ASSERT_THAT(fr, IsOk());
  EXPECT_EQ(*fr, std::optional<Frontiers>(start));
  EXPECT_EQ(again.kv().keys(), expected_kept);
}

}  // namespace doc_state_stored_history_test_local
}  // namespace
}  // namespace quom
