// StyleRangeMap: which style ops cover each entity position of a text, as runs of positions that
// share one style set, kept beside the rich-text rope so that styles need no anchor scan.
//
//   StyleRangeMap map;              // one unstyled run covering every position
//   map.annotate(0, 3, bold);       // runs {bold} 0..3, then unstyled
//   map.insert(1, 2);               // typing inside the run grows it: {bold} 0..5
//   map.delete_range(0, 1);         // {bold} 0..4
//   for (const auto& r : map.iter()) ...  // (0..4, {bold})
//
// Positions are entity positions (every character and every style anchor counts one). The map
// starts as a single unstyled run of 2^62 - 1 positions, so every position of a real text, and
// every position past its end, lies in some run; the text's own length is not tracked. Until the
// first annotate, insert and delete_range return at once.
//
// Runs are found by descending cached length sums (btree/), so insert, delete_range and annotate
// touch only the runs at their ends and the runs annotated. Adjacent runs may hold equal sets:
// runs merge only where insert says so. References to Styles returned here stay valid until the
// run is cut away or removed.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "btree/btree.h"
#include "quom-internal/container/richtext/style_op.h"

namespace quom {

namespace style_range {

// One run: its style set and its length in entity positions (always positive).
struct Elem {
  Styles styles;
  size_t len = 0;
};

// The run tree's setting: nodes cache the summed length of the runs below them.
struct RangeNumMapTrait {
  using Elem = style_range::Elem;
  // A document's fork copies its texts' runs and edits only a few of them.
  static constexpr bool kSharesOnCopy = true;
  struct Cache {
    size_t len = 0;
    friend bool operator==(const Cache&, const Cache&) = default;
  };
  static Cache leaf_cache(const Elem& e) { return {e.len}; }
  static void add_cache(Cache& acc, const Cache& c) { acc.len += c.len; }
  static void sub_cache(Cache& acc, const Cache& c) { acc.len -= c.len; }
  static size_t elem_len(const Elem& e) { return e.len; }
  // A cut run becomes two runs with the same style set.
  static Elem split(Elem& e, size_t at) {
    Elem right{e.styles, e.len - at};
    e.len = at;
    return right;
  }
};

}  // namespace style_range

class StyleRangeMap {
 public:
  using Elem = style_range::Elem;

  // A styled run as iter() reports it: entity positions [start, end) and their styles.
  struct StyledRange {
    size_t start = 0;
    size_t end = 0;
    const Styles* styles = nullptr;
  };

  // A run overlapping a queried range, as iter_range() reports it: the run's styles and length,
  // and the part of it inside the range as offsets into the run, [start, end). Only the first run
  // can start past 0 and only the last can end before len.
  struct RunSlice {
    const Styles* styles = nullptr;
    size_t len = 0;
    size_t start = 0;
    size_t end = 0;
  };

  static constexpr size_t kFirstRunLen = 0x3fffffffffffffff;

  StyleRangeMap();

  // One mark's op and the entity positions [start, end) it covers, start <= end.
  using Range = std::pair<SharedStyleOp, std::pair<size_t, size_t>>;
  // The map a new map becomes by annotate of each range in turn, built in one pass over the
  // ranges' ends (sorted) rather than one cut and descent per range: the same style set at every
  // position (runs may be cut differently, which no reader sees). Ops of equal rank on several
  // ranges are annotated one by one.
  static StyleRangeMap from_ranges(std::span<const Range> ranges);

  bool has_style() const { return has_style_; }

  // Makes room for `len` (> 0) new positions at `pos` and returns the style set that now covers
  // them: a run they fall inside grows; at the boundary of two runs they take only the ops that
  // cover both neighbours, joining the right run when that is its set, else forming a run of
  // their own; at position 0 they are unstyled. empty_styles() when nothing covers them.
  const Styles& insert(size_t pos, size_t len);

  // Removes positions [start, end), start <= end. The runs that become neighbours are not merged.
  void delete_range(size_t start, size_t end);

  // Adds `op` over [start, end): the runs at both ends are cut so the range is whole runs, then
  // each run's set for the op's key takes the op (an op of equal rank is not added twice).
  // `on_run`, when given, then receives each run of the range in order with its styles and
  // length. Sets has_style, even for an empty range, which changes no run.
  void annotate(size_t start, size_t end, const SharedStyleOp& op,
                const std::function<void(const Styles&, size_t)>& on_run = {});

  // The runs overlapping [start, end) in order; none for an empty range.
  std::vector<RunSlice> iter_range(size_t start, size_t end) const;

  // Every run with a non-empty style set, in order, with positions counted over all runs.
  std::vector<StyledRange> iter() const;

  // Lets `visit` change the style sets of the run holding `pos` (a boundary position takes the
  // run that starts there) and of the runs before it, one by one towards position 0, stopping
  // after the first run for which it returns false or after the first run of the map. Returns the
  // total length of the runs visited. Lengths do not change. This serves deletions of a mark's
  // End anchor, which take the mark's op back off the runs it covered.
  size_t update_styles_backward(size_t pos, const std::function<bool(Styles&)>& visit);

 private:
  using RangeNumMapTrait = style_range::RangeNumMapTrait;
  using Tree = btree::BTree<RangeNumMapTrait>;

  // The run holding `pos` and the offset of `pos` in it; a boundary goes to the later run.
  btree::Cursor locate(size_t pos) const;
  // Cuts the run holding `pos` at `pos`; returns the run that now starts there.
  btree::LeafHandle cut_at(size_t pos);

  Tree tree_;
  bool has_style_ = false;
};

// Debug form: Elem { styles: Styles { styles: {...} }, len: 3 }.
std::string debug_string(const StyleRangeMap::Elem& elem);

}  // namespace quom
