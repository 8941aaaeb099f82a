// CrdtRope: the diff tracker's spans in document order, on the engine's B-tree, with each node
// caching the visible length of the old view and the number of spans a diff checkout touched.
//
//   CrdtRope rope;
//   rope.push_back(span);                                  // into an empty rope
//   auto at = rope.query_prefer_right(3);                  // the unit at visible position 3
//   auto split = rope.delete_range(target, 3, 2, false,    // marks units 3 and 4 deleted
//                                  [](const FugueSpan&) {});
//   for (CrdtRopeDiff d = rope.get_diff(); auto step = d.next();) { ... }
//
// Positions count visible (active) units of the old view: spans whose `status` is active. Queries
// and deletes cost O(log n); a delete refreshes the caches of the nodes it touched in one pass.
// get_diff costs in proportion to the changed spans: it enters only subtrees with a changed span.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/result.h"
#include "btree/btree.h"
#include "quom-internal/container/richtext/fugue_span.h"
#include "quom-internal/container/richtext/tracker/tracker_failure.h"

namespace quom::richtext {

using btree::LeafHandle;

struct CrdtRopeTrait {
  using Elem = FugueSpan;
  struct Cache {
    int32_t len = 0;          // visible units of the old view
    int32_t changed_num = 0;  // spans whose diff_status is present
    friend bool operator==(const Cache&, const Cache&) = default;
  };

  static Cache leaf_cache(const FugueSpan& s) {
    return {static_cast<int32_t>(s.active_len()), s.diff_status.has_value() ? 1 : 0};
  }
  static void add_cache(Cache& acc, const Cache& c) {
    acc.len += c.len;
    acc.changed_num += c.changed_num;
  }
  static void sub_cache(Cache& acc, const Cache& c) {
    acc.len -= c.len;
    acc.changed_num -= c.changed_num;
  }
  static size_t elem_len(const FugueSpan& s) { return s.len(); }
  static FugueSpan split(FugueSpan& s, size_t at) { return s.split(static_cast<uint32_t>(at)); }
  static bool can_merge(const FugueSpan& a, const FugueSpan& b) {
    return FugueSpan::can_merge(a, b);
  }
  static void merge_right(FugueSpan& left, FugueSpan&& right) { left.merge_right(right); }
  static void merge_left(FugueSpan& right, FugueSpan&& left) { right.merge_left(left); }
};

// "Cache { len: 3, changed_num: 1 }".
std::ostream& operator<<(std::ostream& os, const CrdtRopeTrait::Cache& cache);

// Descends to a visible position. At each node it takes the first child whose visible length
// reaches what is left (PreferLeft: >=, so a border between spans lands at the end of the left
// one; PreferRight: >, so it lands at the start of the right one), and the last child when none
// does, with found = false. At the leaf a visible span gives the offset that is left; a hidden
// span gives offset 0 (PreferLeft) or what is left (PreferRight), found only when nothing is left.
template <btree::Tie kTie>
class ActiveLenQuery {
 public:
  using Cache = CrdtRopeTrait::Cache;

  explicit ActiveLenQuery(size_t pos) : left_(pos) {}

  btree::ChildPick pick_child(std::span<const Cache> caches) {
    return btree::pick_by_prefix<kTie>(caches, left_, &Cache::len);
  }
  btree::LeafPick pick_offset(const FugueSpan& s) {
    if (s.status.is_activated()) return {left_, btree::tie_takes<kTie>(left_, s.len())};
    return {kTie == btree::Tie::kLeft ? 0 : left_, left_ == 0};
  }

 private:
  size_t left_;
};
using ActiveLenQueryPreferLeft = ActiveLenQuery<btree::Tie::kLeft>;
using ActiveLenQueryPreferRight = ActiveLenQuery<btree::Tie::kRight>;

// One step of the difference between the old view (`status`) and the new view (`diff_status`).
struct CrdtRopeDelta {
  struct Retain {
    size_t len = 0;
    friend bool operator==(const Retain&, const Retain&) = default;
  };
  // A span visible in the new view only: its content, real id and Lamport time (none for the
  // unknown placeholder peer).
  struct Insert {
    RichtextChunk chunk;
    ID id;
    std::optional<Lamport> lamport;
    friend bool operator==(const Insert&, const Insert&) = default;
  };
  struct Delete {
    size_t len = 0;
    friend bool operator==(const Delete&, const Delete&) = default;
  };

  std::variant<Retain, Insert, Delete> value;

  friend bool operator==(const CrdtRopeDelta&, const CrdtRopeDelta&) = default;
};
// "Retain(4)", "Insert { chunk: ..., id: 3@1, lamport: Some(7) }", "Delete(2)".
std::ostream& operator<<(std::ostream& os, const CrdtRopeDelta& delta);

class CrdtRopeDiff;

class CrdtRope {
 public:
  using Tree = btree::BTree<CrdtRopeTrait>;
  using Cache = CrdtRopeTrait::Cache;
  // A part split off a span during one delete: the leaf that received it (a new leaf, or a
  // following leaf it was merged into) and the ids of its units, which now lie there.
  struct Moved {
    LeafHandle leaf;
    IdSpan ids;
    friend bool operator==(const Moved&, const Moved&) = default;
  };
  // The moved parts of one delete, in the order they were made.
  using SplitLeaves = boost::container::small_vector<Moved, 4>;

  // Visible units of the old view.
  size_t len() const { return static_cast<size_t>(tree_.root_cache().len); }
  bool empty() const { return tree_.empty(); }
  const Tree& tree() const { return tree_; }
  Tree& tree() { return tree_; }
  const FugueSpan& get(LeafHandle h) const { return tree_.get(h); }

  std::optional<btree::QueryResult> query_prefer_left(size_t pos) const {
    return tree_.query(ActiveLenQueryPreferLeft(pos));
  }
  std::optional<btree::QueryResult> query_prefer_right(size_t pos) const {
    return tree_.query(ActiveLenQueryPreferRight(pos));
  }

  LeafHandle push_back(FugueSpan span) { return tree_.push_back(std::move(span)); }
  // Inserts at a cursor; inside a span the span is split (it keeps the left part and the result's
  // split_off holds the right part). The span merges into a neighbour it continues.
  btree::InsertResult insert_at(btree::Cursor at, FugueSpan span) {
    return tree_.insert_at(at, std::move(span));
  }

  // Marks the `len` visible units from `pos` deleted. `start_id` is the real id of the first
  // one; the visible units of the range take consecutive ids from it in document order, which
  // become the real ids of unknown content. notify(const FugueSpan&) is called, in document
  // order, with every span piece about to be deleted (still visible); it must not touch the rope.
  // A reversed delete deletes the same units with the same ids (a backspace run: its op deletes
  // from the last unit back); its notifications come from the last piece backwards.
  // Refused, with the rope unchanged, when the range runs past the visible units (the one way a
  // received delete can miss: inside the visible units every range starts in a visible span).
  // `at`, when given, is what query_prefer_right(pos) gives on the rope as it is (a caller that
  // looked at the units first), and spares the delete that descent.
  template <class Notify>
  Result<SplitLeaves, TrackerFailure> delete_range(ID start_id, size_t pos, size_t len,
                                                   bool reversed, Notify&& notify,
                                                   std::optional<btree::Cursor> at = {}) {
    return delete_impl(start_id, pos, len, reversed, SpanCallback(notify), at);
  }

  // Document order of two leaves; an absent leaf stands for the document end, after every leaf.
  // REQUIRES: present leaves are live.
  std::strong_ordering cmp_pos(std::optional<LeafHandle> a, std::optional<LeafHandle> b) const;

  // The steps from the old view to the new view over the spans whose diff_status is present.
  // The result borrows the rope, which must stay unchanged while it is read.
  CrdtRopeDiff get_diff() const;

  // Bytes held by the tree's arenas.
  size_t memory_bytes() const { return tree_.memory_bytes(); }

 private:
  // A borrowed notify callback, so that the delete itself is not a template.
  class SpanCallback {
   public:
    template <class F>
    explicit SpanCallback(F& f)
        : ctx_(&f), fn_([](void* ctx, const FugueSpan& s) { (*static_cast<F*>(ctx))(s); }) {}
    void operator()(const FugueSpan& s) const { fn_(ctx_, s); }

   private:
    void* ctx_;
    void (*fn_)(void*, const FugueSpan&);
  };

  Result<SplitLeaves, TrackerFailure> delete_impl(ID start_id, size_t pos, size_t len,
                                                  bool reversed, SpanCallback notify,
                                                  std::optional<btree::Cursor> at);
  // REQUIRES: the range lies inside the visible units.
  void delete_forward(ID start_id, size_t pos, size_t len, const SpanCallback& notify,
                      SplitLeaves& out, std::optional<btree::Cursor> at);
  void delete_in_span(LeafHandle h, size_t offset, size_t len, ID target,
                      const SpanCallback& notify, SplitLeaves& out);
  void delete_across(btree::Cursor start, size_t end_pos, ID target, const SpanCallback& notify,
                     SplitLeaves& out);
  // Puts a split-off piece after `h`: into the following span when the piece continues into it,
  // else as a new leaf. Returns the leaf that took it.
  LeafHandle place_after(LeafHandle h, FugueSpan piece);
  // place_after, recording the piece in `out`.
  void move_after(LeafHandle h, FugueSpan piece, SplitLeaves& out);

  Tree tree_;
};

// The lazy sequence of CrdtRope::get_diff. A step at an old position beyond the last one emitted
// is preceded by a Retain; the step waits behind it for the next call.
class CrdtRopeDiff {
 public:
  // The next step; none at the end (no Retain is emitted after the last step).
  std::optional<CrdtRopeDelta> next();

 private:
  friend class CrdtRope;
  struct Changed {
    size_t pos;  // old-view position of the span
    const FugueSpan* span;
  };

  std::vector<Changed> changed_;
  size_t index_ = 0;
  size_t last_ = 0;  // the old-view position up to which steps were emitted
  std::optional<CrdtRopeDelta> held_;
};

}  // namespace quom::richtext
