#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "quom-internal/delta/map_delta.h"
#include "quom-internal/delta/tree_delta.h"

namespace quom {
namespace {
namespace map_tree_delta_test_local {

// Stands for a reader's entry: the resolved delta only stores, replaces and drops it.
struct Entry {
  std::string text;
};

std::string debug_string(const Entry& e) {
  return "\"" + e.text + "\"";
}

using Resolved = ResolvedMapDelta<Entry>;

Resolved one(std::string_view key, Lamport lamport, PeerID peer, std::string value) {
  Resolved d;
  d.updated.emplace(InternalString(key), ResolvedMapValue<Entry>{Entry{value}, {peer, lamport}});
  return d;
}

TEST(ResolvedMapDelta, ComposeKeepsTheGreaterIdPerKey) {
  struct Case {
    std::string_view name;
    Lamport lamport;
    PeerID peer;
    std::string_view want;
  };
  // This delta holds k: (lamport 3, peer 9) "first".
  const Case kCases[] = {
      {"same Lamport, smaller peer", 3, 2, "first"},
      {"greater Lamport", 4, 1, "later"},
      {"identical id: the earlier entry stays", 3, 9, "first"},
      {"same Lamport, greater peer", 3, 10, "later"},
      {"peers compare unsigned", 3, ~PeerID{0}, "later"},
      {"smaller Lamport", 2, 100, "first"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Resolved got = one("k", 3, 9, "first").compose(one("k", c.lamport, c.peer, "later"));
    ASSERT_EQ(got.updated.size(), 1u);
    EXPECT_EQ(got.updated.at("k").value->text, c.want);
  }
}

TEST(ResolvedMapDelta, ComposeKeepsKeysOfEitherSide) {
  Resolved a = one("a", 1, 1, "a1");
  a.updated.emplace("gone", ResolvedMapValue<Entry>{std::nullopt, {1, 2}});
  Resolved got = std::move(a).compose(one("b", 1, 1, "b1"));
  ASSERT_EQ(got.updated.size(), 3u);
  EXPECT_EQ(got.updated.at("a").value->text, "a1");
  EXPECT_EQ(got.updated.at("b").value->text, "b1");
  EXPECT_FALSE(got.updated.at("gone").value.has_value());
  EXPECT_EQ(debug_string(got),
            "ResolvedMapDelta { updated: {\"a\": ResolvedMapValue { value: Some(\"a1\"), idlp: "
            "L1@1 }, \"b\": ResolvedMapValue { value: Some(\"b1\"), idlp: L1@1 }, \"gone\": "
            "ResolvedMapValue { value: None, idlp: L2@1 }} }");
}

TEST(MapDelta, DebugText) {
  MapDelta d;
  d.updated.emplace("k", MapValue{int64_t{1}, 3, 9});
  d.updated.emplace("del", MapValue{std::nullopt, 4, 9});
  d.updated.emplace("gone", std::nullopt);
  EXPECT_EQ(debug_string(d),
            "MapDelta { updated: {\"del\": MapValue { value: None, lamp: 4, peer: 9 }, \"gone\": "
            "None, \"k\": MapValue { value: Some(I64(1)), lamp: 3, peer: 9 }} }");
}

TEST(TreeDiff, ComposeAppendsInOrder) {
  TreeDiff a;
  a.diff.push_back({TreeID{1, 0}, TreeExternalDiff::Create{TreeParentId::Root{}, 0, {}}});
  TreeDiff b;
  b.diff.push_back({TreeID{1, 0}, TreeExternalDiff::Delete{TreeParentId::Root{}, 0}});
  b.diff.push_back(
      {TreeID{2, 0}, TreeExternalDiff::Move{TreeID{1, 0}, 1, {}, TreeParentId::Root{}, 0}});
  TreeDiff got = std::move(a).compose(std::move(b));
  ASSERT_EQ(got.diff.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<TreeExternalDiff::Create>(got.diff[0].action.variant));
  EXPECT_TRUE(std::holds_alternative<TreeExternalDiff::Delete>(got.diff[1].action.variant));
  EXPECT_EQ(got.diff[2].target, (TreeID{2, 0}));
  EXPECT_EQ(debug_string(got.diff[1]),
            "TreeDiffItem { target: TreeID { peer: 1, counter: 0 }, action: Delete { old_parent: "
            "Root, old_index: 0 } }");
}

TEST(TreeDelta, DebugText) {
  TreeDeltaItem item{TreeID{1, 2}, TreeInternalDiff::Delete{TreeID{3, 4}, std::nullopt},
                     IdFull{1, 5, 2}};
  EXPECT_EQ(debug_string(item),
            "TreeDeltaItem { target: TreeID { peer: 1, counter: 2 }, action: Delete { parent: "
            "Node(TreeID { peer: 3, counter: 4 }), position: None }, last_effective_move_op_id: "
            "IdFull { peer: 1, lamport: 5, counter: 2 } }");
  EXPECT_EQ(debug_string(TreeInternalDiff(TreeInternalDiff::UnCreate{})), "UnCreate");
}

}  // namespace map_tree_delta_test_local
}  // namespace
}  // namespace quom
