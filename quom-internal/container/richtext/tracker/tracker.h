// Tracker: the ops of one sequence container (a text, a list or a movable list) replayed as a
// sequence CRDT that can show any version inside what it has integrated. Every unit keeps the id
// of the op that inserted it, its neighbours at insertion time (origins) and its visibility;
// deletions and moves only change visibility, so a checkout retreats the ops the target lacks and
// forwards the ones it has.
//
//   Tracker t = Tracker::new_with_unknown();   // the starting content as one placeholder
//   t._checkout(change_vv, false);              // the version a change was made on
//   t._insert_inner(3, RichtextChunk::text(0, 5), IdFull{7, 0, 0}, true);
//   t.delete_range(ID{7, 5}, ID{7, 1}, 1, 2, false);
//   for (CrdtRopeDiff d = t.diff(from, to); auto step = d.next();) { ... }
//
// Callers integrate ops in causal order, each peer's in counter order, with the tracker checked
// out (plain mode) to the version the op was made on, so that its positions name visible units.
// Positions, delete lengths and move sources come from received ops: the ones that do not fit
// the tracked sequence are refused with a TrackerFailure; the tracker may then have changed, and
// its owner discards it. Every other inconsistency is a broken invariant.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "quom-internal/container/richtext/tracker/crdt_rope.h"
#include "quom-internal/container/richtext/tracker/id_to_cursor.h"
#include "quom-internal/container/richtext/tracker/tracker_failure.h"
#include "quom-internal/version/version_vector.h"

namespace quom::richtext {

// A change of visibility for a run of ids inside one rope leaf. A downward id span (start above
// end) stands for the counters end + 1 through start.
struct LeafUpdate {
  LeafHandle leaf;
  IdSpan id_span;
  int16_t delete_times_diff = 0;
  std::optional<bool> set_future;
};

class Tracker {
 public:
  // The placeholder's units: the whole content at the version where tracking starts, up to
  // this many addressable units.
  static constexpr uint32_t kUnknownLen = 0x3FFFFFFF;

  // An empty tracker (for callers that seed the starting content themselves).
  Tracker() = default;
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;
  Tracker(Tracker&&) = default;
  Tracker& operator=(Tracker&&) = default;

  // A tracker holding only the visible placeholder span of kUnknownLen unknown units.
  static Tracker new_with_unknown();

  // Integrates a one-unit insert (a style anchor); an op integrated already is only made
  // visible again.
  Result<void, TrackerFailure> insert(IdFull op_id, size_t pos, RichtextChunk content);

  // Integrates an insert run at visible position `pos` among the concurrent inserts there; with
  // `raise_versions` the op's ids join the current and applied versions.
  Result<void, TrackerFailure> _insert_inner(size_t pos, RichtextChunk content, IdFull op_id,
                                             bool raise_versions);

  // Integrates a delete run: `len` visible units at `pos`, the first with real id `target`.
  // Units of the op integrated before are only made visible again as deleted. `at`, when given,
  // is where rope().query_prefer_right(pos) finds the first unit now (see CrdtRope::delete_range).
  Result<void, TrackerFailure> delete_range(ID op_id, ID target, size_t pos, size_t len,
                                            bool reversed, std::optional<btree::Cursor> at = {});

  // Integrates one move of a movable list: the visible unit at `from` (whose current unit has
  // id `elem`) leaves, and a move anchor takes its place at `to`.
  Result<void, TrackerFailure> move_item(IdFull op_id, ID elem, size_t from, size_t to);

  // Shows the rope at `vv`. With `diff_status` the spans keep showing the current version in
  // `status` and show `vv` in `diff_status` (which a later diff-status checkout clears).
  void _checkout(const VersionVector& vv, bool diff_status);

  // Appends to `out` the updates that make the ops of `span` take effect, or be undone.
  void forward(const IdSpan& span, std::vector<LeafUpdate>& out) const;
  void retreat(const IdSpan& span, std::vector<LeafUpdate>& out) const;

  // Applies `updates` (sorted in place by leaf) to `status`, or to `diff_status`, cutting each
  // leaf at most once.
  void batch_update(std::vector<LeafUpdate>& updates, bool diff_status);

  // Re-points the index to leaves that splits created.
  void update_insert_by_split(std::span<const LeafHandle> leaves);
  // Re-points the index to where a delete moved parts of spans.
  void update_insert_by_split(std::span<const CrdtRope::Moved> moved);

  // The steps from the content at `from` to the content at `to`; afterwards the tracker shows
  // `from`. The result borrows the rope until the tracker changes.
  CrdtRopeDiff diff(const VersionVector& from, const VersionVector& to);

  // Sets the applied and current versions to `vv`, for a caller that filled an empty tracker
  // itself with _insert_inner without raising versions (a shallow root's content).
  void reset_versions(const VersionVector& vv) {
    applied_vv_ = vv;
    current_vv_ = vv;
  }

  const CrdtRope& rope() const { return rope_; }
  const VersionVector& applied_vv() const { return applied_vv_; }
  const VersionVector& current_vv() const { return current_vv_; }
  const IdToCursor& id_to_cursor() const { return id_to_cursor_; }
  size_t memory_bytes() const { return rope_.memory_bytes() + id_to_cursor_.memory_bytes(); }

 private:
  struct Placed {
    LeafHandle leaf;  // holds the new span's first unit
    LeafHandle split_off;
  };
  // Steps 3 to 7 of the integration: origins, the scan among concurrent inserts, and the
  // insertion. REQUIRES: the rope is not empty.
  Result<Placed, TrackerFailure> integrate(size_t pos, FugueSpan span);
  // Makes the integrated ops of `peer` from current_vv up to `end` take effect again.
  void show_integrated(PeerID peer, Counter end);
  // Raises current_vv (and applied_vv) of `peer` to at least `end`.
  void raise(PeerID peer, Counter end, bool applied);
  void push_targets(const IdSpan& target, int16_t diff, std::vector<LeafUpdate>& out) const;

  CrdtRope rope_;
  VersionVector applied_vv_;
  VersionVector current_vv_;
  IdToCursor id_to_cursor_;
  std::vector<LeafUpdate> updates_;       // scratch of _checkout
  std::vector<LeafUpdate> sort_scratch_;  // scratch of batch_update's sort
  VersionVector checkout_old_vv_;         // scratch of _checkout: the version it leaves
  struct BatchScratch {
    std::vector<LeafHandle> whole;                  // leaves every one of whose updates covers it
    std::vector<std::span<const LeafUpdate>> runs;  // their updates
    std::vector<LeafHandle> cut;                    // leaves made by cutting spans
  } batch_scratch_;
};

}  // namespace quom::richtext
