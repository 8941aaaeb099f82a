// The B-tree against a plain vector model: 100,000 random edits per configuration, checking
// order, every aggregate, path sums, document order, navigation and leaf handles.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "btree/btree.h"
#include "btree/tests/piece_trait.h"

namespace quom::btree {
namespace {
namespace btree_model_test_local {

using testing::kMarked;
using testing::Piece;

// Where a prefix descent over piece lengths lands, computed on the flat sequence.
struct FlatHit {
  size_t index;
  size_t offset;
  bool found;
};

template <Tie kTie>
FlatHit flat_find(const std::vector<Piece>& model, size_t pos) {
  size_t left = pos;
  for (size_t i = 0;; ++i) {
    if (tie_takes<kTie>(left, model[i].len)) return {i, left, true};
    if (i + 1 == model.size()) return {i, left, false};
    left -= model[i].len;
  }
}

template <class Trait>
class ModelRun {
 public:
  using Tree = BTree<Trait>;
  using Cache = typename Trait::Cache;
  using LenFinder = PrefixFinder<Trait, &Cache::len, Tie::kRight>;
  using CountFinder = PrefixFinder<Trait, &Cache::count, Tie::kRight>;

  explicit ModelRun(uint64_t seed) : rng_(seed) {}

  void run(int ops) {
    steps(ops);
    EXPECT_GT(max_size_, 5000u);  // the run grew trees deep enough to rebalance across levels
  }

  // `ops` random edits from where the run stands, then every check.
  void steps(int ops) {
    for (int i = 0; i < ops; ++i, ++step_) {
      SCOPED_TRACE(step_);
      one_op(step_);
      ASSERT_EQ(tree_.size(), model_.size());
      if (step_ % 127 == 0) check_all();
      if (::testing::Test::HasFatalFailure()) return;
    }
    check_all();
  }

  // A copy of the run goes on with edits of its own.
  void reseed(uint64_t seed) { rng_.seed(seed); }
  size_t size() const { return model_.size(); }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  Piece fresh() {
    const uint32_t len = chance(10) ? 0 : static_cast<uint32_t>(1 + pick(6));
    return Piece{++next_id_, len, static_cast<uint8_t>(pick(4)), 0};
  }

  size_t total_len() const {
    size_t sum = 0;
    for (const Piece& p : model_) sum += p.len;
    return sum;
  }

  void note(LeafHandle h) { handles_[tree_.get(h).id] = h; }
  LeafHandle handle_at(size_t i) { return handles_.at(model_[i].id); }
  void forget(const Piece& p) {
    stale_.push_back(handles_.at(p.id));
    handles_.erase(p.id);
  }

  // The size chases a target that moves between large and tiny, so the tree keeps growing new
  // levels and collapsing them again.
  void one_op(int step) {
    static constexpr size_t kTargets[] = {4000, 60, 6000, 5, 3000};
    const size_t target = kTargets[static_cast<size_t>(step) / 20'000 % std::size(kTargets)];
    if (model_.empty()) return push(chance(50));
    const bool grow = model_.size() < target;
    if (!grow && chance(35)) {
      const size_t r = pick(100);
      if (r < 60) return remove_one();
      if (r < 85) return drain_handles(chance(3) ? 400 : 30);
      return drain_cursors(chance(3) ? 800 : 60);
    }
    switch (pick(13)) {
      case 0:
      case 1:
      case 2:
        return insert_at_len();
      case 3:
        return insert_beside();
      case 4:
        return split_one();
      case 5:
        return update_one();
      case 6:
        return update_batch();
      case 7:
        return marks();
      case 8:
        return chance(3) ? rebuild_or_copy() : queries();
      case 9:
        return remove_one();
      case 10:
        if (grow) return insert_at_len();
        return chance(30) ? drain_cursors(16) : drain_handles(8);
      default:
        return push(chance(50));
    }
  }

  void push(bool back) {
    Piece p = fresh();
    if (back) {
      model_.push_back(p);
      note(tree_.push_back(p));
    } else {
      model_.insert(model_.begin(), p);
      note(tree_.push_front(p));
    }
  }

  // Finds a length position in both and inserts with insert_at's merge and split rules.
  void insert_at_len() {
    const size_t pos = pick(total_len() + 1);
    const std::optional<QueryResult> hit = tree_.query(LenFinder(pos));
    const FlatHit want = flat_find<Tie::kRight>(model_, pos);
    ASSERT_TRUE(hit.has_value());
    ASSERT_EQ(tree_.get(hit->cursor.leaf).id, model_[want.index].id);
    ASSERT_EQ(hit->cursor.offset, want.offset);
    ASSERT_EQ(hit->found, want.found);

    Piece p = fresh();
    const InsertResult got = tree_.insert_at(hit->cursor, p);
    // The model applies the documented rules with the same trait operations.
    size_t i = want.index;
    size_t at_index = 0, at_offset = 0;
    bool split = false;
    Piece& here = model_[i];
    if (want.offset == 0) {
      if (Trait::can_merge(p, here)) {
        Trait::merge_left(here, Piece(p));
        at_index = i;
      } else {
        model_.insert(model_.begin() + i, p);
        at_index = i;
      }
    } else if (want.offset >= here.len) {
      if (Trait::can_merge(here, p)) {
        at_offset = here.len;
        Trait::merge_right(here, Piece(p));
        at_index = i;
      } else {
        model_.insert(model_.begin() + i + 1, p);
        at_index = i + 1;
      }
    } else {
      split = true;
      Piece right = Trait::split(here, want.offset);
      model_.insert(model_.begin() + i + 1, right);
      if (Trait::can_merge(model_[i], p)) {
        Trait::merge_right(model_[i], Piece(p));
        at_index = i;
        at_offset = want.offset;
      } else if (Trait::can_merge(p, model_[i + 1])) {
        Trait::merge_left(model_[i + 1], Piece(p));
        at_index = i + 1;
      } else {
        model_.insert(model_.begin() + i + 1, p);
        at_index = i + 1;
      }
    }
    ASSERT_EQ(split, !got.split_off.is_null());
    if (split) note(got.split_off);
    if (tree_.get(got.cursor.leaf).id == p.id) note(got.cursor.leaf);
    ASSERT_EQ(tree_.get(got.cursor.leaf).id, model_[at_index].id);
    ASSERT_EQ(got.cursor.offset, at_offset);
  }

  void insert_beside() {
    const size_t i = pick(model_.size());
    const std::optional<QueryResult> hit = tree_.query(CountFinder(i));
    ASSERT_TRUE(hit.has_value() && hit->found);
    ASSERT_EQ(hit->cursor.leaf, handle_at(i));
    Piece p = fresh();
    if (chance(50)) {
      note(tree_.insert_before(hit->cursor.leaf, p));
      model_.insert(model_.begin() + i, p);
    } else {
      note(tree_.insert_after(hit->cursor.leaf, p));
      model_.insert(model_.begin() + i + 1, p);
    }
  }

  void split_one() {
    const size_t i = pick(model_.size());
    if (model_[i].len < 2) return;
    const size_t at = 1 + pick(model_[i].len - 1);
    const LeafHandle right = tree_.split_leaf(handle_at(i), at);
    model_.insert(model_.begin() + i + 1, Trait::split(model_[i], at));
    note(right);
  }

  void change(Piece& p) {
    p.len = chance(10) ? 0 : static_cast<uint32_t>(1 + pick(9));
    p.tag = static_cast<uint8_t>(pick(4));
  }

  // Half the time the leaf updated last, if it is still there: editing one leaf again and again,
  // with insertions and removals around it in between, is what typing does.
  void update_one() {
    size_t i = pick(model_.size());
    if (const auto last = handles_.find(last_updated_); last != handles_.end() && chance(50)) {
      i = static_cast<size_t>(tree_.prefix_sum(last->second, &Cache::count));
      ASSERT_EQ(model_[i].id, last_updated_);
    }
    last_updated_ = model_[i].id;
    if constexpr (SubtractiveTrait<Trait>) {
      if (chance(30)) {  // a growth the caller knows
        const uint32_t more = static_cast<uint32_t>(pick(4));
        Cache grown{};
        grown.len = more;
        tree_.grow_leaf(handle_at(i), grown, [&](Piece& p) { p.len += more; });
        model_[i].len += more;
        return;
      }
    }
    Piece changed = model_[i];
    change(changed);
    const uint32_t old_len = tree_.update_leaf(handle_at(i), [&](Piece& p) {
      const uint32_t len = p.len;
      p = changed;
      return len;
    });
    ASSERT_EQ(old_len, model_[i].len);
    model_[i] = changed;
  }

  void update_batch() {
    std::vector<LeafHandle> handles;
    std::unordered_map<uint64_t, Piece> next;
    const size_t k = 1 + pick(40);
    for (size_t n = 0; n < k; ++n) {
      const size_t i = pick(model_.size());
      handles.push_back(handle_at(i));
      if (!next.contains(model_[i].id)) {
        Piece p = model_[i];
        change(p);
        next[p.id] = p;
      }
    }
    tree_.update_leaves(handles, [&](Piece& p) { p = next.at(p.id); });
    for (Piece& p : model_) {
      if (auto it = next.find(p.id); it != next.end()) p = it->second;
    }
  }

  // A pruned walk finds the marked pieces with their positions; a pruned mutable walk clears
  // them and must leave every cache right.
  void marks() {
    struct Finder {
      std::vector<std::pair<size_t, uint64_t>> found;
      size_t pos = 0;
      bool enter(const Cache& c) {
        if (c.marked > 0) return true;
        pos += c.len;
        return false;
      }
      void leaf(LeafHandle, const Piece& p) {
        found.emplace_back(pos, p.id);
        pos += p.len;
      }
    } finder;
    tree_.walk(finder);
    std::vector<std::pair<size_t, uint64_t>> want;
    size_t pos = 0;
    for (const Piece& p : model_) {
      if (p.tag == kMarked) want.emplace_back(pos, p.id);
      pos += p.len;
    }
    ASSERT_EQ(finder.found, want);
    if (!chance(20)) return;
    struct Clear {
      size_t visited = 0;
      bool enter(const Cache& c) { return c.marked > 0; }
      void leaf(Piece& p) {
        ++visited;
        p.tag = 0;
      }
    } clear;
    tree_.walk_mut(clear);
    ASSERT_EQ(clear.visited, want.size());
    for (Piece& p : model_) {
      if (p.tag == kMarked) p.tag = 0;
    }
    ASSERT_EQ(tree_.root_cache().marked, 0);
  }

  void remove_one() {
    const size_t i = pick(model_.size());
    const LeafHandle h = handle_at(i);
    ASSERT_EQ(tree_.remove(h), model_[i]);
    forget(model_[i]);
    model_.erase(model_.begin() + i);
    ASSERT_FALSE(tree_.contains(h));
  }

  void drain_handles(size_t most) {
    const size_t a = pick(model_.size());
    const size_t b = std::min(model_.size() - 1, a + pick(most));
    std::vector<Piece> got;
    tree_.drain_leaves(handle_at(a), handle_at(b), [&](Piece&& p) { got.push_back(p); });
    ASSERT_EQ(got, std::vector<Piece>(model_.begin() + a, model_.begin() + b + 1));
    for (size_t i = a; i <= b; ++i) forget(model_[i]);
    model_.erase(model_.begin() + a, model_.begin() + b + 1);
  }

  // Cursors from two length queries; the model replays drain's normalisation and splits.
  void drain_cursors(size_t most) {
    const size_t total = total_len();
    const size_t a = pick(total + 1);
    const size_t b = std::min(total, a + pick(most));
    // A left-preferring start may sit at the end of a leaf, the same position as the next start.
    const bool left_start = chance(50);
    const Cursor from = left_start
                            ? tree_.query(PrefixFinder<Trait, &Cache::len, Tie::kLeft>(a))->cursor
                            : tree_.query(LenFinder(a))->cursor;
    const Cursor to = tree_.query(LenFinder(b))->cursor;
    FlatHit f = left_start ? flat_find<Tie::kLeft>(model_, a) : flat_find<Tie::kRight>(model_, a);
    const FlatHit t = flat_find<Tie::kRight>(model_, b);
    const std::vector<Piece> got = tree_.drain(from, to);

    std::vector<Piece> want;
    std::optional<size_t> survivor;  // model index of a split-off right part that stays
    const auto replay = [&] {
      if (f.index == t.index && f.offset >= t.offset) return;
      if (f.offset >= model_[f.index].len) {
        if (f.index + 1 == model_.size()) return;
        f = {f.index + 1, 0, true};
      }
      if (f.index == t.index && f.offset >= t.offset) return;
      size_t last = t.index;
      if (t.offset == 0) {
        last = t.index - 1;
      } else if (t.offset < model_[t.index].len) {
        Piece right = Trait::split(model_[t.index], t.offset);
        model_.insert(model_.begin() + t.index + 1, right);
        survivor = t.index + 1;
      }
      size_t first = f.index;
      if (f.offset > 0) {
        Piece right = Trait::split(model_[f.index], f.offset);
        model_.insert(model_.begin() + f.index + 1, right);
        first = f.index + 1;
        ++last;
      }
      want.assign(model_.begin() + first, model_.begin() + last + 1);
      model_.erase(model_.begin() + first, model_.begin() + last + 1);
      if (survivor) survivor = first;  // it follows the removed range
    };
    replay();
    ASSERT_EQ(got, want);
    for (const Piece& p : want) {
      if (handles_.contains(p.id)) forget(p);
    }
    if (survivor) note(tree_.query(CountFinder(*survivor))->cursor.leaf);
  }

  void queries() {
    const size_t total = total_len();
    for (int n = 0; n < 4; ++n) {
      const size_t pos = pick(total + 2);
      check_query<Tie::kRight>(pos);
      check_query<Tie::kLeft>(pos);
      check_query<Tie::kLeftNonEmpty>(pos);
    }
    for (int n = 0; n < 8; ++n) {
      const size_t i = pick(model_.size());
      const size_t j = pick(model_.size());
      ASSERT_EQ(tree_.cmp_order(handle_at(i), handle_at(j)), i <=> j);
      const std::optional<LeafHandle> next = tree_.next_leaf(handle_at(i));
      const std::optional<LeafHandle> prev = tree_.prev_leaf(handle_at(i));
      ASSERT_EQ(next.has_value(), i + 1 < model_.size());
      ASSERT_EQ(prev.has_value(), i > 0);
      ASSERT_EQ(next.value_or(LeafHandle{}), next ? handle_at(i + 1) : LeafHandle{});
      ASSERT_EQ(prev.value_or(LeafHandle{}), prev ? handle_at(i - 1) : LeafHandle{});
      const std::optional<LeafHandle> right = tree_.next_sibling(handle_at(i));
      const std::optional<LeafHandle> left = tree_.prev_sibling(handle_at(i));
      ASSERT_EQ(right.value_or(LeafHandle{}), right ? handle_at(i + 1) : LeafHandle{});
      ASSERT_EQ(left.value_or(LeafHandle{}), left ? handle_at(i - 1) : LeafHandle{});
    }
    const size_t start = pick(model_.size());
    size_t i = start;
    for (auto it = tree_.iter_from(handle_at(start)); it != tree_.end() && i < start + 50; ++it) {
      ASSERT_EQ(*it, model_[i++]);
    }
  }

  template <Tie kTie>
  void check_query(size_t pos) {
    PrefixFinder<Trait, &Cache::len, kTie> finder(pos);
    const std::optional<QueryResult> hit = tree_.query(finder);
    const FlatHit want = flat_find<kTie>(model_, pos);
    ASSERT_TRUE(hit.has_value());
    ASSERT_EQ(tree_.get(hit->cursor.leaf).id, model_[want.index].id) << "pos " << pos;
    ASSERT_EQ(hit->cursor.offset, want.offset);
    ASSERT_EQ(hit->found, want.found);
    ASSERT_EQ(finder.left(), want.offset);
  }

  void rebuild_or_copy() {
    if (chance(50)) {
      tree_ = Tree::build(model_);  // a new tree: earlier handles mean nothing to it
      handles_.clear();
      stale_.clear();
      for (auto it = tree_.begin(); it != tree_.end(); ++it) handles_[it->id] = it.handle();
      return;
    }
    Tree copy = tree_;
    copy.check_invariants();
    for (size_t i = 0; i < model_.size(); i += 1 + pick(20)) {
      ASSERT_EQ(copy.get(handle_at(i)), model_[i]);  // a copy answers the same handles
    }
    tree_ = std::move(copy);
    ASSERT_TRUE(copy.empty());
  }

  void check_all() {
    tree_.check_invariants();
    max_size_ = std::max(max_size_, tree_.size());
    Cache sum{};
    size_t i = 0;
    for (auto it = tree_.begin(); it != tree_.end(); ++it, ++i) {
      ASSERT_LT(i, model_.size());
      ASSERT_EQ(*it, model_[i]);
      ASSERT_EQ(it.handle(), handle_at(i));
      if (i % 13 == 0) {
        ASSERT_EQ(tree_.prefix_sum(it.handle()), sum) << "leaf " << i;
        ASSERT_EQ(tree_.prefix_sum(it.handle(), &Cache::len), sum.len);
      }
      Trait::add_cache(sum, Trait::leaf_cache(*it));
    }
    ASSERT_EQ(i, model_.size());
    ASSERT_EQ(tree_.root_cache(), sum);
    for (const LeafHandle h : stale_) ASSERT_FALSE(tree_.contains(h));
    if (stale_.size() > 2000) stale_.erase(stale_.begin(), stale_.begin() + 1000);
  }

  std::mt19937_64 rng_;
  Tree tree_;
  std::vector<Piece> model_;
  std::unordered_map<uint64_t, LeafHandle> handles_;
  std::vector<LeafHandle> stale_;
  uint64_t next_id_ = 0;
  uint64_t last_updated_ = 0;  // the id of the piece update_one changed last
  size_t max_size_ = 0;
  int step_ = 0;
};

template <class Trait>
class BTreeModel : public ::testing::Test {};

// The sharing trees share with the copies that rebuild_or_copy makes and then take over.
using Configurations =
    ::testing::Types<testing::SumTrait<4>, testing::SumTrait<16>, testing::RangeTrait<5>,
                     testing::RangeTrait<8>, testing::SharingSumTrait<16>,
                     testing::SharingRangeTrait<5>>;
TYPED_TEST_SUITE(BTreeModel, Configurations);

TYPED_TEST(BTreeModel, HundredThousandRandomEditsAgreeWithAVector) {
  ModelRun<TypeParam> run(0x5eed0000 + TypeParam::kFanout);
  run.run(100'000);
}

// A tree and its sharing copy, each edited on its own, agree each with its own model, as two
// full copies would: whichever side edits first, in turns, with the other side dropped, and on two
// threads at once.
template <class Trait>
void edit_a_source_and_its_copy() {
  using Run = ModelRun<Trait>;
  enum class Order { kSourceFirst, kCopyFirst, kInTurns, kSourceDropped, kCopyDropped, kThreads };
  const Order orders[] = {Order::kSourceFirst,   Order::kCopyFirst,   Order::kInTurns,
                          Order::kSourceDropped, Order::kCopyDropped, Order::kThreads};
  Run grown(0x5eed2000 + Trait::kFanout);
  grown.steps(12'000);
  ASSERT_GT(grown.size(), 1000u);
  for (const Order order : orders) {
    SCOPED_TRACE(static_cast<int>(order));
    Run source = grown;  // shares with `grown`, which stays as it is
    auto copy = std::make_unique<Run>(source);
    copy->reseed(0x0c0b1 + static_cast<uint64_t>(order));
    switch (order) {
      case Order::kSourceFirst:
        source.steps(3000);
        copy->steps(3000);
        break;
      case Order::kCopyFirst:
        copy->steps(3000);
        source.steps(3000);
        break;
      case Order::kInTurns:
        for (int turn = 0; turn < 30; ++turn) {
          source.steps(97);
          copy->steps(103);
        }
        break;
      case Order::kSourceDropped: {
        copy->steps(500);
        Run dropped = std::move(source);
        source = *copy;  // the copy's copy, so that the check below has a second run
        break;
      }
      case Order::kCopyDropped:
        source.steps(500);
        copy.reset();
        source.steps(2500);
        copy = std::make_unique<Run>(source);
        break;
      case Order::kThreads: {
        std::thread other([&] { copy->steps(4000); });
        source.steps(4000);
        other.join();
        break;
      }
    }
    source.steps(200);
    copy->steps(200);
  }
  grown.steps(0);  // untouched by every edit above
}

TEST(BTreeShare, ASourceAndItsCopyEditedInEveryOrderStayApart) {
  edit_a_source_and_its_copy<testing::SharingSumTrait<8>>();
  edit_a_source_and_its_copy<testing::SharingRangeTrait<5>>();
}

}  // namespace btree_model_test_local
}  // namespace
}  // namespace quom::btree
