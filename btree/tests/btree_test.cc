// Targeted B-tree behaviours: tie rules, handles across splits and removals, bulk building,
// cursor drains and elements that own memory.
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "btree/btree.h"
#include "btree/tests/piece_trait.h"

namespace quom::btree {
namespace {
namespace btree_test_local {

using testing::Piece;
using SmallTree = BTree<testing::SumTrait<4>>;
using Cache = testing::SumCache;

std::vector<Piece> pieces_of(std::initializer_list<uint32_t> lens) {
  std::vector<Piece> out;
  uint64_t id = 0;
  for (uint32_t len : lens) out.push_back(Piece{++id, len, 0, 0});
  return out;
}

std::vector<uint64_t> ids_of(const SmallTree& tree) {
  std::vector<uint64_t> out;
  for (const Piece& p : tree) out.push_back(p.id);
  return out;
}

TEST(BTree, EmptyTreeAnswersNothing) {
  SmallTree tree;
  EXPECT_TRUE(tree.empty());
  EXPECT_EQ(tree.height(), 0u);
  EXPECT_EQ(tree.root_cache(), Cache{});
  EXPECT_FALSE(tree.query(PrefixFinder<testing::SumTrait<4>, &Cache::len>(0)).has_value());
  EXPECT_FALSE(tree.first_leaf().has_value());
  EXPECT_FALSE(tree.last_leaf().has_value());
  EXPECT_TRUE(tree.begin() == tree.end());
  tree.check_invariants();
  // Emptied again after use, it still answers nothing.
  tree.remove(tree.push_back(Piece{1, 2, 0, 0}));
  EXPECT_TRUE(tree.empty());
  EXPECT_FALSE(tree.first_leaf().has_value());
  tree.check_invariants();
}

// Lengths [3, 0, 2]: the middle piece is empty, like a pure deletion in a delta or a style
// anchor in a unit that does not count anchors.
TEST(BTree, TieRulesAtBoundariesAndPastTheEnd) {
  struct Case {
    const char* name;
    size_t pos;
    Tie tie;
    uint64_t id;
    size_t offset;
    bool found;
  };
  const Case kCases[] = {
      {"inside the first", 2, Tie::kRight, 1, 2, true},
      {"right: boundary skips the empty piece", 3, Tie::kRight, 3, 0, true},
      {"right: total length falls back to the last", 5, Tie::kRight, 3, 2, false},
      {"right: past the end", 7, Tie::kRight, 3, 4, false},
      {"left: boundary stays left", 3, Tie::kLeft, 1, 3, true},
      {"left: zero takes the first", 0, Tie::kLeft, 1, 0, true},
      {"left: total length is found", 5, Tie::kLeft, 3, 2, true},
      {"left non-empty: boundary stays left", 3, Tie::kLeftNonEmpty, 1, 3, true},
      {"left non-empty: past the end", 6, Tie::kLeftNonEmpty, 3, 3, false},
  };
  const auto tree = SmallTree::build(pieces_of({3, 0, 2}));
  using T = testing::SumTrait<4>;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<QueryResult> hit;
    switch (c.tie) {
      case Tie::kRight:
        hit = tree.query(PrefixFinder<T, &Cache::len, Tie::kRight>(c.pos));
        break;
      case Tie::kLeft:
        hit = tree.query(PrefixFinder<T, &Cache::len, Tie::kLeft>(c.pos));
        break;
      case Tie::kLeftNonEmpty:
        hit = tree.query(PrefixFinder<T, &Cache::len, Tie::kLeftNonEmpty>(c.pos));
        break;
    }
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(tree.get(hit->cursor.leaf).id, c.id);
    EXPECT_EQ(hit->cursor.offset, c.offset);
    EXPECT_EQ(hit->found, c.found);
  }
  // With only empty pieces, kLeft takes the first one at position 0, kRight falls back.
  const auto empties = SmallTree::build(pieces_of({0, 0, 0}));
  const auto left = empties.query(PrefixFinder<T, &Cache::len, Tie::kLeft>(0));
  const auto right = empties.query(PrefixFinder<T, &Cache::len, Tie::kRight>(0));
  EXPECT_EQ(empties.get(left->cursor.leaf).id, 1u);
  EXPECT_TRUE(left->found);
  EXPECT_EQ(empties.get(right->cursor.leaf).id, 3u);
  EXPECT_FALSE(right->found);
}

TEST(BTree, HandlesSurviveSplitsAndRebalancing) {
  SmallTree tree;
  std::vector<LeafHandle> kept;
  for (uint32_t i = 0; i < 8; ++i) kept.push_back(tree.push_back(Piece{i + 1, 1, 0, 0}));
  std::mt19937 rng(7);
  std::vector<LeafHandle> extra;
  for (uint32_t i = 0; i < 5000; ++i) {
    const size_t pos = rng() % (tree.size() + 1);
    const auto hit = tree.query(PrefixFinder<testing::SumTrait<4>, &Cache::count>(pos));
    extra.push_back(hit->found ? tree.insert_before(hit->cursor.leaf, Piece{100 + i, 1, 0, 0})
                               : tree.push_back(Piece{100 + i, 1, 0, 0}));
  }
  EXPECT_GE(tree.height(), 6u);
  for (uint32_t i = 0; i < kept.size(); ++i) EXPECT_EQ(tree.get(kept[i]).id, i + 1);
  // Removing most of the tree merges nodes and lowers it; the kept handles still resolve.
  for (size_t i = 0; i < extra.size(); i += 1 + (i % 3 != 0)) tree.remove(extra[i]);
  for (size_t i = 0; i < extra.size(); ++i) {
    if (tree.contains(extra[i])) tree.remove(extra[i]);
  }
  tree.check_invariants();
  EXPECT_LE(tree.height(), 3u);
  std::vector<uint64_t> want = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(ids_of(tree), want);
  for (uint32_t i = 0; i < kept.size(); ++i) EXPECT_EQ(tree.get(kept[i]).id, i + 1);
}

TEST(BTree, RemovedHandleIsStaleEvenAfterItsSlotIsReused) {
  SmallTree tree;
  const LeafHandle a = tree.push_back(Piece{1, 1, 0, 0});
  const LeafHandle b = tree.push_back(Piece{2, 1, 0, 0});
  EXPECT_EQ(tree.remove(a).id, 1u);
  EXPECT_FALSE(tree.contains(a));
  EXPECT_EQ(tree.try_get(a), nullptr);
  const LeafHandle c = tree.push_back(Piece{3, 1, 0, 0});
  EXPECT_EQ(c.index, a.index);  // the slot came back with a new generation
  EXPECT_NE(c, a);
  EXPECT_FALSE(tree.contains(a));
  EXPECT_TRUE(tree.contains(b));
  EXPECT_FALSE(tree.contains(LeafHandle{}));
  EXPECT_DEATH(tree.get(a), "stale B-tree leaf handle");
  EXPECT_DEATH(tree.insert_after(a, Piece{4, 1, 0, 0}), "stale B-tree leaf handle");
  EXPECT_DEATH(tree.get(LeafHandle{}), "stale B-tree leaf handle");
}

TEST(BTree, BuildMakesABalancedTreeOfAnySize) {
  for (size_t n : {0u, 1u, 2u, 4u, 5u, 8u, 9u, 17u, 1000u}) {
    SCOPED_TRACE(n);
    std::vector<Piece> pieces;
    for (size_t i = 0; i < n; ++i) pieces.push_back(Piece{i + 1, 2, 0, 0});
    const auto tree = SmallTree::build(pieces);
    tree.check_invariants();
    EXPECT_EQ(tree.size(), n);
    EXPECT_EQ(tree.root_cache().len, static_cast<int64_t>(2 * n));
    std::vector<uint64_t> want;
    for (const Piece& p : pieces) want.push_back(p.id);
    EXPECT_EQ(ids_of(tree), want);
  }
  EXPECT_EQ(SmallTree::build(std::vector<Piece>(1000, Piece{1, 1, 0, 0})).height(), 5u);
}

TEST(BTree, NodeCountCountsInternalNodesAndLeaves) {
  struct Case {
    size_t leaves;
    size_t nodes;
  };
  // Fan-out 4: up to 4 leaves under the root; 5 need a root over two lowest nodes.
  for (const Case& c : {Case{0, 0}, Case{1, 2}, Case{4, 5}, Case{5, 8}}) {
    SCOPED_TRACE(c.leaves);
    EXPECT_EQ(SmallTree::build(std::vector<Piece>(c.leaves, Piece{1, 1, 0, 0})).node_count(),
              c.nodes);
  }
  // Grown one leaf at a time, every internal node holds 2 to 4 children.
  SmallTree tree;
  for (uint32_t i = 0; i < 1000; ++i) tree.push_back(Piece{i + 1, 1, 0, 0});
  EXPECT_GE(tree.node_count(), tree.size() + tree.size() / 4);
  EXPECT_LT(tree.node_count(), 2 * tree.size());
  while (!tree.empty()) tree.remove(*tree.first_leaf());
  EXPECT_EQ(tree.node_count(), 0u);
}

TEST(BTree, DrainBetweenCursorsSplitsTheEnds) {
  using T = testing::SumTrait<4>;
  auto tree = SmallTree::build(pieces_of({4, 4, 4}));
  const auto first = *tree.first_leaf();
  // Inside one leaf: [1, 3) of the first piece leaves its two ends.
  std::vector<Piece> got = tree.drain(Cursor{first, 1}, Cursor{first, 3});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].len, 2u);
  EXPECT_EQ(tree.get(first).len, 1u);
  EXPECT_EQ(tree.root_cache(), (Cache{4, 10, 0}));
  // Across leaves, from the end of one (the same position as the start of the next) to inside
  // the last.
  const Cursor from = tree.query(PrefixFinder<T, &Cache::len, Tie::kLeft>(2))->cursor;
  const Cursor to = tree.query(PrefixFinder<T, &Cache::len>(9))->cursor;
  got = tree.drain(from, to);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, 2u);
  EXPECT_EQ(got[1].len, 3u);
  EXPECT_EQ(tree.root_cache(), (Cache{3, 3, 0}));
  // An empty range changes nothing.
  EXPECT_TRUE(tree.drain(Cursor{first, 1}, Cursor{first, 1}).empty());
  EXPECT_EQ(tree.size(), 3u);
  tree.check_invariants();
}

// Sorted keys with a key-range cache (first and last key below a node, no subtraction) and a
// finder that binary-searches the children by range start, as sibling lists ordered by position
// use the tree.
struct KeyTrait {
  using Elem = uint64_t;
  struct Cache {
    size_t count = 0;
    uint64_t first = 0;
    uint64_t last = 0;
    friend bool operator==(const Cache&, const Cache&) = default;
  };
  static constexpr size_t kFanout = 6;
  static Cache leaf_cache(uint64_t key) { return {1, key, key}; }
  static void add_cache(Cache& acc, const Cache& c) {
    if (c.count == 0) return;
    if (acc.count == 0) acc.first = c.first;
    acc.count += c.count;
    acc.last = c.last;
  }
};

// Lands on the leaf holding `key` (found) or on the neighbour it belongs next to, with offset 0
// (before that leaf) or 1 (after it).
struct KeyFinder {
  uint64_t key;
  ChildPick pick_child(std::span<const KeyTrait::Cache> caches) {
    const auto after =
        std::upper_bound(caches.begin(), caches.end(), key,
                         [](uint64_t k, const KeyTrait::Cache& c) { return k < c.first; });
    return {after == caches.begin() ? 0 : static_cast<size_t>(after - caches.begin() - 1), true};
  }
  LeafPick pick_offset(uint64_t leaf) { return {key > leaf ? 1u : 0u, key == leaf}; }
};

TEST(BTree, KeyRangeFinderKeepsKeysSorted) {
  BTree<KeyTrait> tree;
  std::mt19937_64 rng(11);
  std::vector<uint64_t> keys;
  for (int i = 0; i < 3000; ++i) {
    const uint64_t key = rng() % 100'000;
    const auto hit = tree.query(KeyFinder{key});
    if (hit && hit->found) continue;
    keys.push_back(key);
    if (!hit) {
      tree.push_back(key);
    } else if (hit->cursor.offset == 1) {
      tree.insert_after(hit->cursor.leaf, key);
    } else {
      tree.insert_before(hit->cursor.leaf, key);
    }
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::vector<uint64_t>(tree.begin(), tree.end()), keys);
  tree.check_invariants();
  size_t removed = 0;
  for (size_t i = 0; i < keys.size(); i += 97, ++removed) {
    const auto hit = tree.query(KeyFinder{keys[i]});
    ASSERT_TRUE(hit->found);
    EXPECT_EQ(tree.prefix_sum(hit->cursor.leaf).count, i - removed);  // its index in the list
    tree.remove(hit->cursor.leaf);
  }
  tree.check_invariants();
  EXPECT_EQ(tree.root_cache().first, tree.get(*tree.first_leaf()));
}

// Strings move their bytes when short: slots must be moved as objects when the arena grows,
// and freed exactly once (the sanitizer build checks).
struct TextTrait {
  using Elem = std::string;
  struct Cache {
    size_t bytes = 0;
    friend bool operator==(const Cache&, const Cache&) = default;
  };
  static constexpr size_t kFanout = 4;
  static Cache leaf_cache(const std::string& s) { return {s.size()}; }
  static void add_cache(Cache& acc, const Cache& c) { acc.bytes += c.bytes; }
  static void sub_cache(Cache& acc, const Cache& c) { acc.bytes -= c.bytes; }
  static size_t elem_len(const std::string& s) { return s.size(); }
  static std::string split(std::string& s, size_t at) {
    std::string right = s.substr(at);
    s.resize(at);
    return right;
  }
};

TEST(BTree, ElementsThatOwnMemoryMoveAndDieCleanly) {
  BTree<TextTrait> tree;
  std::vector<LeafHandle> handles;
  for (int i = 0; i < 300; ++i) handles.push_back(tree.push_back("s" + std::to_string(i)));
  tree.insert_at(Cursor{handles[0], 1}, std::string(40, 'x'));  // split "s0"
  for (int i = 1; i < 300; i += 2) tree.remove(handles[i]);
  BTree<TextTrait> copy = tree;
  std::string text;
  for (const std::string& s : copy) text += s;
  EXPECT_EQ(text.substr(0, 44), "s" + std::string(40, 'x') + "0s2");
  EXPECT_EQ(copy.root_cache().bytes, text.size());
  EXPECT_EQ(copy.get(handles[298]), "s298");
  // The split keeps "s2" in the old leaf, which goes; "98" stays in a new one.
  copy.drain(Cursor{*copy.first_leaf(), 0}, Cursor{*copy.last_leaf(), 2});
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy.get(*copy.first_leaf()), "98");
  EXPECT_FALSE(copy.contains(handles[298]));
  EXPECT_EQ(tree.get(handles[298]), "s298");  // the original is untouched
  copy.check_invariants();
  tree.check_invariants();
}

// An element that counts its copies and the live elements, for what sharing copies and frees.
struct Counted {
  static inline int copies = 0;
  static inline int live = 0;
  uint32_t len = 1;
  Counted() { ++live; }
  explicit Counted(uint32_t n) : len(n) { ++live; }
  Counted(const Counted& o) : len(o.len) {
    ++copies;
    ++live;
  }
  Counted(Counted&& o) noexcept : len(o.len) { ++live; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) noexcept = default;
  ~Counted() { --live; }
};

template <bool kShares>
struct CountedTrait {
  using Elem = Counted;
  struct Cache {
    size_t len = 0;
    friend bool operator==(const Cache&, const Cache&) = default;
  };
  static constexpr bool kSharesOnCopy = kShares;
  static Cache leaf_cache(const Counted& c) { return {c.len}; }
  static void add_cache(Cache& acc, const Cache& c) { acc.len += c.len; }
  static void sub_cache(Cache& acc, const Cache& c) { acc.len -= c.len; }
};

// A sharing copy of a large tree copies no element, an edit on either side copies only the
// segment of the leaf it changes (at most 64 leaves), and dropping the copy frees only what it
// made; a plain copy copies every leaf. Both read as independent trees throughout.
TEST(BTree, ASharingCopyCopiesOnlyWhatAnEditTouches) {
  constexpr uint32_t kLeaves = 20'000;
  struct Case {
    bool shares;
    int copies_at_copy;
    int most_copies_per_edit;
  };
  const Case cases[] = {{false, static_cast<int>(kLeaves), 0}, {true, 0, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shares);
    const auto check = [&]<bool kShares>() {
      using Tree = BTree<CountedTrait<kShares>>;
      Tree source;
      std::vector<LeafHandle> handles;
      for (uint32_t i = 0; i < kLeaves; ++i) handles.push_back(source.push_back(Counted(1)));
      Counted::copies = 0;
      const int live_before = Counted::live;
      auto copy = std::make_unique<Tree>(source);
      EXPECT_EQ(Counted::copies, c.copies_at_copy);
      Counted::copies = 0;
      const LeafHandle mid = handles[kLeaves / 2];
      copy->update_leaf(mid, [](Counted& e) { e.len = 5; });
      source.update_leaf(handles[3], [](Counted& e) { e.len = 7; });
      EXPECT_LE(Counted::copies, 2 * c.most_copies_per_edit);
      if (kShares) {
        EXPECT_GT(Counted::copies, 0);
      }
      EXPECT_EQ(copy->root_cache().len, kLeaves + 4);
      EXPECT_EQ(source.root_cache().len, kLeaves + 6);
      EXPECT_EQ(copy->get(mid).len, 5u);
      EXPECT_EQ(source.get(mid).len, 1u);
      EXPECT_EQ(copy->get(handles[3]).len, 1u);
      EXPECT_EQ(source.get(handles[3]).len, 7u);
      // Both append into what was their common last segment.
      const LeafHandle on_copy = copy->push_back(Counted(11));
      const LeafHandle on_source = source.push_back(Counted(13));
      EXPECT_EQ(copy->get(on_copy).len, 11u);
      EXPECT_EQ(source.get(on_source).len, 13u);
      EXPECT_EQ(copy->root_cache().len, kLeaves + 15);
      copy->check_invariants();
      source.check_invariants();
      const int live_with_copy = Counted::live;
      copy.reset();
      // What the copy alone held: its own segments, those the source left to it and its leaf.
      EXPECT_EQ(live_with_copy - Counted::live,
                kShares ? Counted::copies + 1 : static_cast<int>(kLeaves) + 1);
      EXPECT_EQ(Counted::live, live_before + 1);
      source.check_invariants();
    };
    if (c.shares) {
      check.template operator()<true>();
    } else {
      check.template operator()<false>();
    }
  }
}

}  // namespace btree_test_local
}  // namespace
}  // namespace quom::btree
