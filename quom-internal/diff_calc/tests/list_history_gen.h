// Random histories of one list and one movable list edited by two or three peers. Each change is
// made on its peer's view (which now and then takes in another peer's), against that view's
// states as one calculation from the empty version gives them; the ops are also applied to those
// states as local ops, and the states a fresh calculation gives at the new view must be the same.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "quom-internal/diff_calc/tests/list_test_util.h"

namespace quom::list_test {

class ListHistoryGen {
 public:
  // Records `steps` changes of peers 1..peers into `h`. Step `merge_at` (when given) is made on
  // the whole history and then seen by every peer, so that every later change descends from it.
  ListHistoryGen(ListHistory& h, std::mt19937& rng, int peers, int steps, int merge_at = -1)
      : h_(h), rng_(rng), peers_(peers), views_(static_cast<size_t>(peers) + 1) {
    for (int i = 0; i < steps && !::testing::Test::HasFatalFailure(); ++i) step(i == merge_at);
  }

  // Each peer's view after each step, and some views that cut the peer's last change in two.
  const std::vector<VersionVector>& versions() const { return versions_; }
  // The version after the merging step.
  const VersionVector& merge_version() const { return merge_version_; }

 private:
  uint32_t roll(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  void step(bool merge) {
    const auto peer = static_cast<PeerID>(1 + roll(static_cast<uint32_t>(peers_)));
    VersionVector& view = views_[peer];
    if (merge) view = h_.vv();
    if (roll(3) == 0) view.extend_to_include_vv(views_[1 + roll(static_cast<uint32_t>(peers_))]);
    const Frontiers deps = h_.frontiers_of(view);
    States states = states_at(h_, view);
    const ContainerIdx list = h_.idx(root_list()), movable = h_.idx(root_movable());
    ListState& ls = states.list_state(list);
    MovableListState& ms = states.movable_state_mut(movable);

    const Lamport lamport = calc_test::lamport_on(h_.oplog, deps);
    const Counter start = h_.vv().get(peer);
    Counter counter = start;
    std::vector<ListOp> ops;
    const int n = 1 + static_cast<int>(roll(3));
    for (int i = 0; i < n; ++i) {
      const bool on_list = roll(2) == 0;
      const ContainerIdx idx = on_list ? list : movable;
      const RawOp op{ID{peer, counter}, lamport + static_cast<Lamport>(counter - start), idx,
                     on_list ? list_op(ls) : movable_op(ms)};
      const InnerContent content = inner(std::get<RawListOp>(op.content.variant));
      const auto atoms = static_cast<Counter>(content.atom_len());
      const Op stored{counter, idx, content};
      if (on_list) {
        ASSERT_THAT(ls.apply_local_op(op, stored), testing::IsOk());
      } else {
        ASSERT_THAT(ms.apply_local_op(op, stored), testing::IsOk());
      }
      ops.push_back({on_list ? root_list() : root_movable(), content});
      counter += atoms;
    }
    if (ops.empty()) return;
    h_.add(peer, std::move(ops), deps);
    view.set(peer, h_.vv().get(peer));
    versions_.push_back(view);
    if (merge) {
      // Every later change descends from it: a shallow history may start there.
      merge_version_ = view;
      for (VersionVector& v : views_) v = view;
    }
    if (counter - start >= 2) {
      VersionVector cut = view;
      cut.set(peer,
              start + 1 + static_cast<Counter>(roll(static_cast<uint32_t>(counter - start - 1))));
      versions_.push_back(cut);
    }
    // The calculated states at the new view are the ones the local ops made.
    const States fresh = states_at(h_, view);
    EXPECT_EQ(fresh.list(list), elements_of(ls));
    EXPECT_EQ(fresh.movable(movable), elements_of(ms));
  }

  QuomValue next_value() { return QuomValue(static_cast<int64_t>(next_value_++)); }

  RawListOp list_op(const ListState& s) {
    const size_t len = s.len();
    if (len == 0 || roll(10) < 5) {
      QuomList values;
      const uint32_t k = 1 + roll(3);
      for (uint32_t j = 0; j < k; ++j) values.push_back(next_value());
      return raw_insert(std::move(values), roll(static_cast<uint32_t>(len + 1)));
    }
    // A run of elements with consecutive ids, deleted forwards or backwards.
    const size_t pos = roll(static_cast<uint32_t>(len));
    const IdFull first = s.get(pos)->id;
    size_t k = 1;
    while (k < 3 && pos + k < len && s.get(pos + k)->id.peer == first.peer &&
           s.get(pos + k)->id.counter == first.counter + static_cast<Counter>(k)) {
      ++k;
    }
    k = 1 + roll(static_cast<uint32_t>(k));
    const auto n = static_cast<int64_t>(k);
    const auto p = static_cast<int64_t>(pos);
    if (roll(2) == 0) return RawListOp(DeleteSpanWithId{first.id(), DeleteSpan{p, n}});
    return RawListOp(DeleteSpanWithId{first.id(), DeleteSpan{p + n - 1, -n}});
  }

  RawListOp movable_op(const MovableListState& s) {
    const movable_list::InnerState& inner = s.inner();
    const size_t visible = inner.user_len();
    const size_t all = inner.include_dead_len();
    const uint32_t dice = visible == 0 ? 0 : roll(10);
    if (dice < 4) {
      QuomList values;
      const uint32_t k = 1 + roll(2);
      for (uint32_t j = 0; j < k; ++j) values.push_back(next_value());
      return raw_insert(std::move(values), roll(static_cast<uint32_t>(all + 1)));
    }
    const btree::LeafHandle leaf = *inner.leaf_at(roll(static_cast<uint32_t>(visible)), true);
    const size_t at = inner.get_index_of(leaf, false);
    const movable_list::ListItem& item = inner.items().get(leaf);
    const IdLp elem = item.pointed_by.value().to_idlp();
    if (dice < 6) {
      return RawListOp(DeleteSpanWithId{item.id.id(), DeleteSpan{static_cast<int64_t>(at), 1}});
    }
    if (dice < 8) {
      return RawListOp(
          RawListOp::Move{static_cast<uint32_t>(at), elem, roll(static_cast<uint32_t>(all))});
    }
    return RawListOp(RawListOp::Set{elem, QuomValue("s" + std::to_string(next_value_++))});
  }

  // Filled in place: g++ 12 takes the move of a whole insert for one that reads the text form of
  // its content uninitialised (-Wmaybe-uninitialized).
  static RawListOp raw_insert(QuomList values, size_t pos) {
    RawListOp op(RawListOp::Insert{});
    auto& insert = std::get<RawListOp::Insert>(op.variant);
    std::get<QuomList>(insert.content) = std::move(values);
    insert.pos = pos;
    return op;
  }

  // The op as history stores it.
  static InnerContent inner(const RawListOp& raw) {
    if (const auto* ins = std::get_if<RawListOp::Insert>(&raw.variant)) {
      return InnerListOp::Insert{ValueSlice::from_values(std::get<QuomList>(ins->content)),
                                 ins->pos};
    }
    if (const auto* d = std::get_if<DeleteSpanWithId>(&raw.variant)) return *d;
    if (const auto* m = std::get_if<RawListOp::Move>(&raw.variant)) return *m;
    return std::get<RawListOp::Set>(raw.variant);
  }

  ListHistory& h_;
  std::mt19937& rng_;
  int peers_;
  std::vector<VersionVector> views_;
  std::vector<VersionVector> versions_;
  VersionVector merge_version_;
  int next_value_ = 0;
};

}  // namespace quom::list_test
