#include "quom-internal/container/richtext/style_range_map.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/panic.h"

namespace quom {
namespace {

// The ops that cover both neighbours of a boundary: the left run's ops whose key the right run
// has and whose rank the right run's set for that key holds too.
Styles styles_for_insert(const Styles& left, const Styles& right) {
  Styles out;
  for (const auto& [key, set] : left) {
    const StyleValue* right_set = right.find(key.key.str());
    if (right_set == nullptr) continue;
    for (const SharedStyleOp& op : set) {
      if (right_set->contains(*op)) out.insert_op(op);
    }
  }
  return out;
}

}  // namespace

StyleRangeMap::StyleRangeMap() {
  tree_.push_back(Elem{Styles(), kFirstRunLen});
}

StyleRangeMap StyleRangeMap::from_ranges(std::span<const Range> ranges) {
  StyleRangeMap map;
  if (ranges.empty()) return map;
  map.has_style_ = true;
  // Where a range starts, its op joins the styles; where it ends, the op leaves them.
  struct Edge {
    size_t at = 0;
    bool starts = false;
    const SharedStyleOp* op = nullptr;
  };
  std::vector<Edge> edges;
  edges.reserve(2 * ranges.size());
  std::vector<const StyleOp*> ranks;
  ranks.reserve(ranges.size());
  for (const auto& [op, range] : ranges) {
    ranks.push_back(&*op);
    if (range.first >= range.second) continue;
    edges.push_back({range.first, true, &op});
    edges.push_back({range.second, false, &op});
  }
  std::sort(ranks.begin(), ranks.end(),
            [](const StyleOp* a, const StyleOp* b) { return style_op_less(*a, *b); });
  const bool one_range_per_rank =
      std::adjacent_find(ranks.begin(), ranks.end(), [](const StyleOp* a, const StyleOp* b) {
        return same_style_op_rank(*a, *b);
      }) == ranks.end();
  if (!one_range_per_rank) {
    for (const auto& [op, range] : ranges) map.annotate(range.first, range.second, op);
    return map;
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
  std::vector<Elem> runs;
  runs.reserve(edges.size() + 1);
  Styles current;
  size_t done = 0;
  for (const Edge& edge : edges) {
    if (edge.at > done) {
      runs.push_back(Elem{current, edge.at - done});
      done = edge.at;
    }
    if (edge.starts) {
      current.insert_op(*edge.op);
    } else if (StyleValue* set = current.find((*edge.op)->key.str())) {
      set->remove(**edge.op);
      if (set->empty()) current.erase((*edge.op)->key.str());
    }
  }
  runs.push_back(Elem{std::move(current), kFirstRunLen - done});
  map.tree_ = Tree::build(std::move(runs));
  return map;
}

btree::Cursor StyleRangeMap::locate(size_t pos) const {
  const std::optional<btree::QueryResult> at =
      tree_.query(btree::PrefixFinder<RangeNumMapTrait, &RangeNumMapTrait::Cache::len>(pos));
  if (!at || !at->found) QUOM_PANIC("style range map has no run at the position");
  return at->cursor;
}

btree::LeafHandle StyleRangeMap::cut_at(size_t pos) {
  const btree::Cursor at = locate(pos);
  return at.offset == 0 ? at.leaf : tree_.split_leaf(at.leaf, at.offset);
}

const Styles& StyleRangeMap::insert(size_t pos, size_t len) {
  if (!has_style_) return empty_styles();
  const auto grow = [len](Elem& e) { e.len += len; };
  if (pos == 0) {
    const std::optional<btree::LeafHandle> first_run = tree_.first_leaf();
    if (!first_run) QUOM_PANIC("style range map has no run at the position");
    const btree::LeafHandle first = *first_run;
    if (tree_.get(first).styles.empty()) {
      tree_.update_leaf(first, grow);
    } else {
      tree_.push_front(Elem{Styles(), len});
    }
    return empty_styles();
  }
  const btree::Cursor at = locate(pos);
  if (at.offset > 0) {  // inside one run
    tree_.update_leaf(at.leaf, grow);
    return tree_.get(at.leaf).styles;
  }
  const std::optional<btree::LeafHandle> left = tree_.prev_leaf(at.leaf);
  QUOM_CHECK(left.has_value());  // a run starts at pos > 0, so one ends there
  Styles styles = styles_for_insert(tree_.get(*left).styles, tree_.get(at.leaf).styles);
  if (styles == tree_.get(at.leaf).styles) {
    tree_.update_leaf(at.leaf, grow);
    return tree_.get(at.leaf).styles;
  }
  return tree_.get(tree_.insert_before(at.leaf, Elem{std::move(styles), len})).styles;
}

void StyleRangeMap::delete_range(size_t start, size_t end) {
  if (!has_style_) return;
  QUOM_CHECK(start <= end);
  const btree::Cursor from = locate(start);
  const btree::Cursor to = locate(end);
  if (from.leaf == to.leaf) {
    tree_.update_leaf(from.leaf, [&](Elem& e) { e.len -= end - start; });
    return;
  }
  tree_.drain(from, to, [](Elem&&) {});
}

void StyleRangeMap::annotate(size_t start, size_t end, const SharedStyleOp& op,
                             const std::function<void(const Styles&, size_t)>& on_run) {
  has_style_ = true;
  if (tree_.empty()) QUOM_PANIC("internal error: entered unreachable code");
  if (start >= end) return;
  btree::LeafHandle run = cut_at(start);
  cut_at(end);
  size_t left = end - start;
  while (true) {
    tree_.update_leaf(run, [&](Elem& e) { e.styles.insert_op(op); });
    const Elem& e = tree_.get(run);
    if (on_run) on_run(e.styles, e.len);
    left -= e.len;
    if (left == 0) return;
    const std::optional<btree::LeafHandle> next = tree_.next_leaf(run);
    QUOM_CHECK(next.has_value());  // the cut at `end` ends the range on a run boundary
    run = *next;
  }
}

std::vector<StyleRangeMap::RunSlice> StyleRangeMap::iter_range(size_t start, size_t end) const {
  std::vector<RunSlice> out;
  if (start >= end) return out;
  const btree::Cursor at = locate(start);
  size_t run_start = start - at.offset;
  for (auto it = tree_.iter_from(at.leaf); it != tree_.end() && run_start < end; ++it) {
    const size_t run_end = run_start + it->len;
    out.push_back(RunSlice{&it->styles, it->len, std::max(start, run_start) - run_start,
                           std::min(end, run_end) - run_start});
    run_start = run_end;
  }
  return out;
}

std::vector<StyleRangeMap::StyledRange> StyleRangeMap::iter() const {
  std::vector<StyledRange> out;
  size_t pos = 0;
  for (const Elem& e : tree_) {
    if (!e.styles.empty()) out.push_back(StyledRange{pos, pos + e.len, &e.styles});
    pos += e.len;
  }
  return out;
}

size_t StyleRangeMap::update_styles_backward(size_t pos,
                                             const std::function<bool(Styles&)>& visit) {
  btree::LeafHandle run = locate(pos).leaf;
  size_t visited = 0;
  while (true) {
    const bool go_on = tree_.update_leaf(run, [&](Elem& e) { return visit(e.styles); });
    visited += tree_.get(run).len;
    const std::optional<btree::LeafHandle> prev = tree_.prev_leaf(run);
    if (!go_on || !prev) return visited;
    run = *prev;
  }
}

std::string debug_string(const StyleRangeMap::Elem& elem) {
  return fmt::format("Elem {{ styles: {}, len: {} }}", debug_string(elem.styles), elem.len);
}

}  // namespace quom
