// Undo of tree edits around imports: nodes that a revert re-created stay found after remote
// changes arrive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/tests/soak_fixture.h"
#include "quom-internal/undo/tests/undo_manager_test_util.h"
#include "quom-internal/undo/undo_manager.h"

namespace quom {
namespace {
namespace undo_tree_test_local {

using namespace undo_manager_test;
using ::quom::testing::IsOk;
using ::testing::IsEmpty;
using ::testing::SizeIs;
constexpr PeerID kA = 1;
constexpr PeerID kB = 2;
const Result<bool, QuomError> kTrue = true;

TreeHandler tree(const QuomDoc& doc) {
  return *doc.try_get_tree("tr");
}

TreeID create_under_root(const QuomDoc& doc) {
  auto slot = doc.inner()->txn->lock();
  if (!slot->has_value()) QUOM_PANIC("the test found no open transaction");
  Result<TreeID, QuomError> id = tree(doc).create_with_txn(**slot, TreeParentId::Root{}, 0);
  if (!id.ok()) QUOM_PANIC("test create failed");
  return *id;
}

std::vector<TreeID> roots(const QuomDoc& doc) {
  return tree(doc).children(TreeParentId::Root{}).value_or(std::vector<TreeID>{});
}

TEST(UndoTree, AReCreatedNodeIsUndoneAfterAnImport) {
  FixedPeerIds peers({kA, kB});
  const QuomDoc a = replica();
  const QuomDoc b = replica();
  UndoManager undo(a);
  const TreeID n = create_under_root(a);
  commit(a);
  ASSERT_THAT(tree(a).delete_(n), IsOk());
  commit(a);
  ASSERT_EQ(undo.undo(), kTrue);  // n comes back as a new node
  ASSERT_THAT(roots(a), SizeIs(1));
  EXPECT_NE(roots(a)[0], n);

  const TreeID theirs = create_under_root(b);
  commit(b);
  import_ok(a, updates_for(b, a));
  ASSERT_THAT(roots(a), SizeIs(2));

  // The step that created n removes the node that stands for it now.
  EXPECT_EQ(undo.undo(), kTrue);
  EXPECT_THAT(roots(a), ::testing::ElementsAre(theirs));
  EXPECT_FALSE(undo.can_undo());
}

// B's nodes carry their number under "b" from their creating commit on; B edits nothing else.
struct OtherReplica {
  QuomDoc doc;
  int64_t created = 0;
  void create_node() {
    const TreeID id = [&] {
      auto slot = doc.inner()->txn->lock();
      TreeHandler t = *doc.try_get_tree(soak::kTreeRoot);
      return *t.create_with_txn(**slot, TreeParentId::Root{}, 0);
    }();
    ASSERT_THAT(doc.try_get_tree(soak::kTreeRoot)->get_meta(id)->insert("b", QuomValue(created)),
                IsOk());
    ++created;
    commit(doc);
  }
};

// The live nodes under the root, as the numbers B gave them (-1 for a node without one), and
// whether every live node stands directly under the root.
std::multiset<int64_t> numbers_of_roots(const QuomDoc& doc, bool* flat) {
  const TreeHandler t = *doc.try_get_tree(soak::kTreeRoot);
  std::multiset<int64_t> out;
  const std::vector<TreeID> live = soak::live_tree_nodes(t);
  *flat = live.size() == t.children(TreeParentId::Root{}).value_or(std::vector<TreeID>{}).size();
  for (const TreeID n : live) {
    const std::optional<QuomValue> b = t.get_meta(n)->get("b");
    const int64_t* k = b ? b->get_if<int64_t>() : nullptr;
    out.insert(k != nullptr ? *k : -1);
  }
  return out;
}

// Replica A edits every container kind (trees and children on) under an undo manager while B
// creates tree nodes, also between A's undos. Undoing every step of A then leaves exactly B's
// nodes, each under the root with its own metadata, and every other root of A empty.
TEST(UndoTree, RandomEditsOfOneReplicaAllUndoneAroundTheOthersTreeNodes) {
  FixedPeerIds peers([] {
    std::vector<PeerID> ids;
    for (PeerID p = 1; p < 4096; ++p) ids.push_back(p * 104'729);
    return ids;
  }());
  const uint64_t seed = soak::env_or("QUOM_UNDO_TREE_SEED", 0x0d0'7ee);
  const uint64_t seeds = soak::env_or("QUOM_UNDO_TREE_SEEDS", 4);
  for (uint64_t s = seed; s < seed + seeds; ++s) {
    SCOPED_TRACE(::testing::Message() << "seed " << s);
    soak::EditGenerator gen(s);
    const QuomDoc a = soak::replica();
    OtherReplica b{soak::replica()};
    UndoManager undo(a);
    undo.set_clock([t = int64_t{0}]() mutable { return t += 1'000'000; });
    for (int round = 0; round < 40; ++round) {
      gen.edit_batch(a, 4);
      if (gen.pick(3) == 0) b.create_node();
      if (gen.pick(2) == 0) {
        import_ok(a, updates_for(b.doc, a));
        import_ok(b.doc, updates_for(a, b.doc));
      }
      ASSERT_FALSE(::testing::Test::HasFailure());
    }
    size_t steps = 0;
    while (undo.can_undo()) {
      SCOPED_TRACE(::testing::Message() << "undo " << steps);
      if (gen.pick(2) == 0) {
        b.create_node();
        import_ok(a, updates_for(b.doc, a));
      }
      const Result<bool, QuomError> r = undo.undo();
      // false: a step whose revert changes nothing (an unmark of unstyled text).
      ASSERT_TRUE(r.ok()) << to_string(r.error());
      ASSERT_LT(++steps, 1000u);
    }
    import_ok(a, updates_for(b.doc, a));
    for (const char* name :
         {soak::kTextRoot, soak::kMapRoot, soak::kListRoot, soak::kMovableListRoot}) {
      EXPECT_THAT(soak::read_roots(a),
                  ::testing::Not(::testing::Contains(::testing::Key(std::string(name)))))
          << name;
    }
    bool flat = false;
    std::multiset<int64_t> want;
    for (int64_t k = 0; k < b.created; ++k) want.insert(k);
    EXPECT_EQ(numbers_of_roots(a, &flat), want);
    EXPECT_TRUE(flat);
    // B takes the undos and reads the same.
    import_ok(b.doc, updates_for(a, b.doc));
    EXPECT_EQ(soak::read_doc(b.doc), soak::read_doc(a));
  }
}

}  // namespace undo_tree_test_local
}  // namespace
}  // namespace quom
