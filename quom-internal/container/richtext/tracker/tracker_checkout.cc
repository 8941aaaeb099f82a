// Tracker checkouts: the visibility changes of ops (forward, retreat), applying them per leaf,
// re-pointing the index after cuts, and the diff between two versions.
#include <algorithm>
#include <utility>
#include <vector>

#include "quom-internal/container/richtext/tracker/tracker.h"
#include "quom-internal/utils/overloaded.h"

namespace quom::richtext {
namespace {

IdSpan one_id(const ID& id) {
  return IdSpan{id.peer, CounterSpan{id.counter, id.counter + 1}};
}

void apply(Status& s, const LeafUpdate& u) {
  if (u.set_future) s.future = *u.set_future;
  s.delete_times = static_cast<int16_t>(s.delete_times + u.delete_times_diff);
}

void apply(FugueSpan& s, std::span<const LeafUpdate> updates, bool diff_status) {
  Status* target = &s.status;
  if (diff_status) {
    if (!s.diff_status) s.diff_status = s.status;
    target = &*s.diff_status;
  }
  for (const LeafUpdate& u : updates) apply(*target, u);
}

// Sorts `updates` by leaf, keeping the order of each leaf's updates. Long lists (a checkout
// across a whole diverged branch) go by radix over the leaf index, which beats comparison sorts
// of these 32-byte records; a live leaf's index names it alone.
void sort_by_leaf(std::vector<LeafUpdate>& updates, std::vector<LeafUpdate>& scratch) {
  constexpr size_t kInsertionUpTo = 16;
  constexpr size_t kRadixFrom = 512;
  if (updates.size() <= kInsertionUpTo) {
    // A change's own checkout moves a few runs: no merge buffer to allocate.
    for (size_t i = 1; i < updates.size(); ++i) {
      LeafUpdate u = std::move(updates[i]);
      size_t j = i;
      for (; j > 0 && u.leaf < updates[j - 1].leaf; --j) updates[j] = std::move(updates[j - 1]);
      updates[j] = std::move(u);
    }
    return;
  }
  if (updates.size() < kRadixFrom) {
    std::stable_sort(updates.begin(), updates.end(),
                     [](const LeafUpdate& a, const LeafUpdate& b) { return a.leaf < b.leaf; });
    return;
  }
  uint32_t max_index = 0;
  for (const LeafUpdate& u : updates) max_index = std::max(max_index, u.leaf.index);
  constexpr unsigned kBits = 11;
  constexpr size_t kBuckets = size_t{1} << kBits;
  scratch.resize(updates.size());
  std::vector<size_t> start(kBuckets);
  for (unsigned shift = 0; shift == 0 || (max_index >> shift) != 0; shift += kBits) {
    std::fill(start.begin(), start.end(), 0);
    for (const LeafUpdate& u : updates) ++start[(u.leaf.index >> shift) & (kBuckets - 1)];
    size_t sum = 0;
    for (size_t& b : start) sum += std::exchange(b, sum);
    for (LeafUpdate& u : updates) {
      scratch[start[(u.leaf.index >> shift) & (kBuckets - 1)]++] = std::move(u);
    }
    updates.swap(scratch);
  }
}

}  // namespace

void Tracker::push_targets(const IdSpan& target, int16_t diff, std::vector<LeafUpdate>& out) const {
  id_to_cursor_.iter(target, [&](const LookupItem& item) {
    std::visit(Overloaded{
                   [&](const InsertPiece& p) {
                     out.push_back({p.leaf, p.ids, diff, {}});
                   },
                   [&](const DeletePiece&) {
                     QUOM_PANIC("a delete's target is the id of another delete");
                   },
                   [&](const MovePiece& m) {
                     out.push_back({m.to, one_id(m.op), diff, {}});
                   },
               },
               item);
  });
}

void Tracker::forward(const IdSpan& span, std::vector<LeafUpdate>& out) const {
  id_to_cursor_.iter(span, [&](const LookupItem& item) {
    std::visit(Overloaded{
                   [&](const InsertPiece& p) {
                     out.push_back({p.leaf, p.ids, 0, false});
                   },
                   [&](const DeletePiece& d) { push_targets(d.target, 1, out); },
                   [&](const MovePiece& m) {
                     push_targets(one_id(m.from), 1, out);
                     out.push_back({m.to, one_id(m.op), 0, false});
                   },
               },
               item);
  });
}

void Tracker::retreat(const IdSpan& span, std::vector<LeafUpdate>& out) const {
  id_to_cursor_.iter(span, [&](const LookupItem& item) {
    std::visit(Overloaded{
                   [&](const InsertPiece& p) {
                     out.push_back({p.leaf, p.ids, 0, true});
                   },
                   [&](const DeletePiece& d) { push_targets(d.target, -1, out); },
                   [&](const MovePiece& m) {
                     const size_t before = out.size();
                     push_targets(one_id(m.from), -1, out);
                     if (out.size() == before) QUOM_PANIC("a move's source id has no record");
                     out.push_back({m.to, one_id(m.op), 0, true});
                   },
               },
               item);
  });
}

void Tracker::_checkout(const VersionVector& vv, bool diff_status) {
  // Each change of a replay checks out the version it was made on, mostly the one shown.
  if (!diff_status && vv == current_vv_) return;
  if (diff_status) {
    struct Clear {
      bool enter(const CrdtRope::Cache& c) const { return c.changed_num > 0; }
      void leaf(FugueSpan& s) const { s.diff_status.reset(); }
    };
    rope_.tree().walk_mut(Clear{});
  }
  VersionVector& old = checkout_old_vv_;
  old = vv;
  std::swap(old, current_vv_);  // old holds the version shown, current_vv_ the target
  updates_.clear();
  for (const auto& [peer, counter] : old) {
    const Counter target = vv.get(peer);
    if (counter > target) retreat(IdSpan{peer, CounterSpan{target, counter}}, updates_);
  }
  for (const auto& [peer, counter] : vv) {
    const Counter from = old.get(peer);
    if (counter > from) forward(IdSpan{peer, CounterSpan{from, counter}}, updates_);
  }
  if (diff_status) std::swap(current_vv_, old);
  batch_update(updates_, diff_status);
}

void Tracker::batch_update(std::vector<LeafUpdate>& updates, bool diff_status) {
  if (updates.empty()) return;
  sort_by_leaf(updates, sort_scratch_);
  CrdtRope::Tree& tree = rope_.tree();
  std::vector<LeafHandle>& whole = batch_scratch_.whole;
  std::vector<std::span<const LeafUpdate>>& runs = batch_scratch_.runs;
  std::vector<LeafHandle>& cut = batch_scratch_.cut;
  whole.clear();
  runs.clear();
  cut.clear();
  boost::container::small_vector<uint32_t, 8> borders;
  boost::container::small_vector<std::pair<uint32_t, uint32_t>, 8> ranges;
  for (size_t i = 0; i < updates.size();) {
    size_t j = i + 1;
    while (j < updates.size() && updates[j].leaf == updates[i].leaf) ++j;
    const std::span<const LeafUpdate> group(updates.data() + i, j - i);
    i = j;
    const LeafHandle leaf = group.front().leaf;
    const FugueSpan& span = rope_.get(leaf);
    const int64_t c = span.id.counter;
    const int64_t len = span.len();
    borders.clear();
    ranges.clear();
    for (const LeafUpdate& u : group) {
      const CounterSpan up = span_upward(u.id_span.counter);
      const auto from = static_cast<uint32_t>(std::clamp<int64_t>(up.start - c, 0, len));
      const auto to = static_cast<uint32_t>(std::clamp<int64_t>(up.end - c, 0, len));
      ranges.emplace_back(from, to);
      if (from > 0 && from < len) borders.push_back(from);
      if (to > 0 && to < len) borders.push_back(to);
    }
    if (borders.empty()) {
      for (const auto& [from, to] : ranges) {
        if (from != 0 || to != len) QUOM_PANIC("a leaf update misses the span it names");
      }
      whole.push_back(leaf);
      runs.push_back(group);
      continue;
    }
    std::sort(borders.begin(), borders.end());
    borders.erase(std::unique(borders.begin(), borders.end()), borders.end());
    // Cut the span once at every border; each piece takes the updates covering it.
    FugueSpan rest = span;
    std::vector<FugueSpan> pieces;
    pieces.reserve(borders.size() + 1);
    uint32_t done = 0;
    for (const uint32_t b : borders) {
      FugueSpan tail = rest.split(b - done);
      pieces.push_back(std::move(rest));
      rest = std::move(tail);
      done = b;
    }
    pieces.push_back(std::move(rest));
    uint32_t start = 0;
    for (FugueSpan& piece : pieces) {
      const uint32_t end = start + piece.len();
      boost::container::small_vector<LeafUpdate, 4> covering;
      for (size_t k = 0; k < group.size(); ++k) {
        if (ranges[k].first <= start && end <= ranges[k].second) covering.push_back(group[k]);
      }
      apply(piece, std::span<const LeafUpdate>(covering.data(), covering.size()), diff_status);
      start = end;
    }
    tree.update_leaf(leaf, [&](FugueSpan& s) { s = std::move(pieces.front()); });
    LeafHandle prev = leaf;
    for (size_t k = 1; k < pieces.size(); ++k) {
      prev = tree.insert_after(prev, std::move(pieces[k]));
      cut.push_back(prev);
    }
  }
  size_t next = 0;
  tree.update_leaves(whole, [&](FugueSpan& s) { apply(s, runs[next++], diff_status); });
  update_insert_by_split(cut);
}

void Tracker::update_insert_by_split(std::span<const LeafHandle> leaves) {
  for (const LeafHandle h : leaves) {
    const FugueSpan& s = rope_.get(h);
    id_to_cursor_.update_insert(
        IdSpan{s.id.peer, CounterSpan{s.id.counter, s.id.counter + static_cast<Counter>(s.len())}},
        h);
  }
}

void Tracker::update_insert_by_split(std::span<const CrdtRope::Moved> moved) {
  for (const CrdtRope::Moved& m : moved) id_to_cursor_.update_insert(m.ids, m.leaf);
}

CrdtRopeDiff Tracker::diff(const VersionVector& from, const VersionVector& to) {
  _checkout(from, false);
  _checkout(to, true);
  return rope_.get_diff();
}

}  // namespace quom::richtext
