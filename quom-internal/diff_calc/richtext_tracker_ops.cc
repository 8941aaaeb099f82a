// The rich-text calculator's tracker work: one op integrated into the tracker, the style a
// StyleEnd closes, the tracker rebuilt from the history, and the seed from the shallow root.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>

#include "base/panic.h"
#include "quom-internal/diff_calc/replay_from_empty.h"
#include "quom-internal/diff_calc/richtext_diff_calculator.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {

using richtext::AnchorType;
using richtext::FugueSpan;
using richtext::RichtextChunk;
using richtext::Tracker;
using richtext::TrackerFailure;
using richtext::TrackerTexts;

namespace {

// The op restricted to the rich op's units: the stored op itself when whole.
const Op& op_in_range(const RichOp& rich, std::optional<Op>& owned) {
  const Op& raw = rich.raw_op();
  if (rich.start() == 0 && rich.end() == raw.atom_len()) return raw;
  owned = rich.op();
  return *owned;
}

Result<void, QuomError> tracked(const Result<void, TrackerFailure>& r, const OpLog& oplog) {
  if (!r.ok()) return err(inconsistent_history_error(oplog));
  return {};
}

// Makes the integrated ops of `peer` below `end` take effect and raises the current version to
// `end`.
void show_up_to(Tracker& t, PeerID peer, Counter end) {
  if (t.current_vv().get(peer) >= end) return;
  VersionVector vv = t.current_vv();
  vv.set(peer, end);
  t._checkout(vv, false);
}

ID real_id_of(const FugueSpan& s) {
  return s.real_id.has_value() ? s.real_id.value().to_id() : s.id.id();
}

// Whether the `n` visible units from `pos` carry the ids target, target + 1, ... in order. With
// `placeholder_ids`, a unit the tracker knows by no id (the placeholder for the text at its start
// version, whose counters are the places in that text) matches, and the ids it must carry there
// are added to the list. `first` receives where the unit at `pos` was found.
bool targets_at(const Tracker& t, size_t pos, ID target, size_t n,
                std::vector<RichtextStateIds>* placeholder_ids = nullptr,
                std::optional<btree::Cursor>* first = nullptr) {
  const richtext::CrdtRope& rope = t.rope();
  int64_t expected = target.counter;
  while (n > 0) {
    if (pos >= rope.len()) return false;
    const btree::Cursor at = rope.query_prefer_right(pos)->cursor;
    if (first != nullptr && !first->has_value()) *first = at;
    const FugueSpan& s = rope.get(at.leaf);
    if (!s.status.is_activated() || at.offset >= s.len()) return false;
    const size_t take = std::min<size_t>(n, s.len() - at.offset);
    const bool unknown = !s.real_id.has_value() && s.id.peer == richtext::kUnknownPeer;
    const ID id = real_id_of(s);
    if (unknown && placeholder_ids != nullptr) {
      placeholder_ids->push_back(RichtextStateIds{static_cast<size_t>(s.id.counter) + at.offset,
                                                  target.peer, expected, take});
    } else if (id.peer != target.peer ||
               int64_t{id.counter} + static_cast<int64_t>(at.offset) != expected) {
      return false;
    }
    pos += take;
    expected += static_cast<int64_t>(take);
    n -= take;
  }
  return true;
}

// A delete of a shallow history whose targets are not where it says: each visible run of the
// targets is deleted where it is.
Result<void, TrackerFailure> delete_targets_by_id(Tracker& t, ID op, ID target, size_t n,
                                                  bool reversed) {
  struct Piece {
    int64_t counter;  // of the first target unit
    size_t pos;
    size_t len;
  };
  std::vector<Piece> pieces;
  const int64_t lo = target.counter;
  const int64_t hi = lo + static_cast<int64_t>(n);
  size_t pos = 0;
  const auto& tree = t.rope().tree();
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    const FugueSpan& s = *it;
    if (!s.status.is_activated()) continue;
    const ID id = real_id_of(s);
    if (id.peer == target.peer) {
      const int64_t from = std::max<int64_t>(id.counter, lo);
      const int64_t to = std::min<int64_t>(int64_t{id.counter} + s.len(), hi);
      if (from < to) {
        pieces.push_back(
            {from, pos + static_cast<size_t>(from - id.counter), static_cast<size_t>(to - from)});
      }
    }
    pos += s.len();
  }
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Piece& a, const Piece& b) { return a.pos < b.pos; });
  const auto counter_at = [](int64_t c) { return static_cast<Counter>(c); };
  if (reversed) {
    for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) {
      const int64_t c = int64_t{op.counter} + hi - p->counter - static_cast<int64_t>(p->len);
      QUOM_TRY(t.delete_range(ID{op.peer, counter_at(c)}, ID{target.peer, counter_at(p->counter)},
                              p->pos, p->len, true));
    }
    return {};
  }
  size_t deleted = 0;
  for (const Piece& p : pieces) {
    const int64_t c = int64_t{op.counter} + p.counter - lo;
    const size_t at = p.pos >= deleted ? p.pos - deleted : 0;
    QUOM_TRY(t.delete_range(ID{op.peer, counter_at(c)}, ID{target.peer, counter_at(p.counter)}, at,
                            p.len, false));
    deleted += p.len;
  }
  return {};
}

// The styles met, searched from the newest.
std::optional<uint32_t> find_style(const std::vector<TrackedStyle>& styles, PeerID peer,
                                   int64_t counter) {
  for (size_t i = styles.size(); i-- > 0;) {
    const StyleOp& s = *styles[i].style;
    if (s.peer == peer && s.cnt == counter) return static_cast<uint32_t>(i);
  }
  return std::nullopt;
}

uint32_t push_style(std::vector<TrackedStyle>& styles, TrackedStyle style) {
  styles.push_back(std::move(style));
  return static_cast<uint32_t>(styles.size() - 1);
}

class RichtextRebuildVisitor : public RebuildOpVisitor {
 public:
  RichtextRebuildVisitor(const OpLog& oplog, RichtextDiffCalculator::FullTracker& out)
      : oplog_(oplog), out_(out) {}

  Result<void, QuomError> visit(const VersionVector& vv, const RichOp& op) override {
    out_.tracker._checkout(vv, false);
    return RichtextDiffCalculator::apply_crdt_op_to_tracker(oplog_, out_.tracker, out_.styles,
                                                            out_.texts, op, &out_.placeholder_ids);
  }

 private:
  const OpLog& oplog_;
  RichtextDiffCalculator::FullTracker& out_;
};

// A Fenwick tree of lengths over document numbers.
class PrefixSums {
 public:
  explicit PrefixSums(size_t n) : tree_(n + 1, 0) {}
  void add(size_t i, size_t len) {
    for (++i; i < tree_.size(); i += i & (~i + 1)) tree_[i] += len;
  }
  // The sum over numbers below `i`.
  size_t below(size_t i) const {
    size_t sum = 0;
    for (; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }

 private:
  std::vector<size_t> tree_;
};

}  // namespace

QuomError inconsistent_history_error(const OpLog& oplog) {
  if (std::optional<QuomError> corrupt = oplog.change_store().corrupt_block_error()) {
    return *corrupt;
  }
  return QuomError::DecodeDataCorruptionError{};
}

Result<void, QuomError> RichtextDiffCalculator::apply_crdt_op_to_tracker(
    const OpLog& oplog, Tracker& tracker, std::vector<TrackedStyle>& styles, TrackerTexts& texts,
    const RichOp& rich, std::vector<RichtextStateIds>* placeholder_ids) {
  std::optional<Op> owned;
  const Op& op = op_in_range(rich, owned);
  const InnerListOp* list = op.content.as_list();
  if (list == nullptr) QUOM_PANIC("a text diff calculator takes only text ops");
  const PeerID peer = rich.peer();
  const Counter c = op.counter;
  const Lamport lamport = rich.lamport() + static_cast<Lamport>(rich.start());
  const bool shallow = oplog.dag().is_shallow();
  const auto clamped = [&](size_t pos) {
    return shallow ? std::min(pos, tracker.rope().len()) : pos;
  };

  if (const auto* start = list->get_if<InnerListOp::StyleStart>()) {
    std::optional<uint32_t> index;
    if (c >= 0 && tracker.applied_vv().get(peer) > c) index = find_style(styles, peer, c);
    if (!index) {
      index = push_style(
          styles,
          {SharedStyleOp::make(StyleOp{lamport, peer, c, start->key, start->value, start->info}),
           start->end});
    }
    return tracked(tracker.insert(IdFull{peer, lamport, c}, clamped(start->start),
                                  RichtextChunk::style_anchor(*index, AnchorType::kStart)),
                   oplog);
  }

  if (list->get_if<InnerListOp::StyleEnd>() != nullptr) {
    std::optional<uint32_t> index = find_style(styles, peer, int64_t{c} - 1);
    if (!index) {
      std::optional<TrackedStyle> style = QUOM_TRY(style_for_end_anchor(oplog, rich));
      // A received StyleEnd whose StyleStart is nowhere.
      if (!style) return err(inconsistent_history_error(oplog));
      index = push_style(styles, std::move(*style));
    }
    const size_t pos = std::min<size_t>(tracker.rope().len(), size_t{styles[*index].end} + 1);
    return tracked(tracker.insert(IdFull{peer, lamport, c}, pos,
                                  RichtextChunk::style_anchor(*index, AnchorType::kEnd)),
                   oplog);
  }

  if (const auto* ins = list->get_if<InnerListOp::InsertText>()) {
    const uint32_t m = ins->unicode_len;
    const Counter applied = tracker.applied_vv().get(peer);
    if (c >= applied) {
      const auto [from, to] = texts.push(ins->slice, m);
      return tracked(tracker._insert_inner(clamped(ins->pos), RichtextChunk::text(from, to),
                                           IdFull{peer, lamport, c}, true),
                     oplog);
    }
    // Integrated before, wholly or in part: show what is there.
    const int64_t end = int64_t{c} + m;
    show_up_to(tracker, peer, static_cast<Counter>(end));
    if (applied >= end) return {};
    const auto skip = static_cast<uint32_t>(applied - c);
    if (skip >= m) QUOM_PANIC("skip is within the op text");
    const InnerListOp rest = list->slice(skip, m);
    const auto [from, to] = texts.push(rest.get_if<InnerListOp::InsertText>()->slice, m - skip);
    return tracked(tracker._insert_inner(clamped(ins->pos) + skip, RichtextChunk::text(from, to),
                                         IdFull{peer, lamport + skip, applied}, true),
                   oplog);
  }

  if (const auto* del = list->get_if<DeleteSpanWithId>()) {
    const DeleteSpan& span = del->span;
    const int64_t lo = span.first_deleted_pos();
    // Received positions are checked when decoded; local ones by the text handles.
    if (lo < 0) QUOM_PANIC("a text delete starts before the text");
    const size_t n = span.len();
    const bool reversed = span.signed_len < 0;
    const ID id{peer, c};
    const auto pos = static_cast<size_t>(lo);
    const int64_t applied = tracker.applied_vv().get(peer);
    const bool integrated = applied >= int64_t{c} + static_cast<int64_t>(n);
    // At its own version a delete's units carry its target ids in position order. In a complete
    // history the tracker shows that version exactly (unknown units stand for the text where it
    // started; the ids they must carry there are noted), so a received delete whose position
    // holds other units is refused: it would delete those here and its targets where a replica
    // goes by ids. A partly integrated op (its head came in before) is not checked.
    if (span.signed_len == 0 || integrated) {
      return tracked(tracker.delete_range(id, del->id_start, pos, n, reversed), oplog);
    }
    if (!shallow) {
      std::vector<RichtextStateIds> ignored;
      // The check finds the first unit; the delete starts there without descending again.
      std::optional<btree::Cursor> first;
      if (applied <= int64_t{c} &&
          !targets_at(tracker, pos, del->id_start, n,
                      placeholder_ids != nullptr ? placeholder_ids : &ignored, &first)) {
        return err(inconsistent_history_error(oplog));
      }
      return tracked(tracker.delete_range(id, del->id_start, pos, n, reversed, first), oplog);
    }
    // A shallow history's tracker shows approximate text (the root state keeps no deleted
    // units): a delete whose targets are not where it says goes by its targets.
    if (targets_at(tracker, pos, del->id_start, n)) {
      return tracked(tracker.delete_range(id, del->id_start, pos, n, reversed), oplog);
    }
    return tracked(delete_targets_by_id(tracker, id, del->id_start, n, reversed), oplog);
  }

  QUOM_PANIC("a text holds only text inserts, deletions and style anchors");
}

Result<std::optional<TrackedStyle>, QuomError> RichtextDiffCalculator::style_for_end_anchor(
    const OpLog& oplog, const RichOp& op) {
  const PeerID peer = op.peer();
  const Counter e = static_cast<Counter>(op.raw_op().counter + static_cast<int64_t>(op.start()));
  const Counter start = e == std::numeric_limits<Counter>::min() ? e : e - 1;
  if (std::optional<BlockChangeRef> change = oplog.change_store().get_change(ID{peer, start})) {
    if (std::optional<BlockOpRef> found = change->get_op_with_counter(start)) {
      const InnerListOp* list = found->op().content.as_list();
      const auto* style = list ? list->get_if<InnerListOp::StyleStart>() : nullptr;
      // A StyleEnd right after an op of another kind.
      if (style == nullptr) return err(inconsistent_history_error(oplog));
      const Lamport lamport =
          (*change)->lamport + static_cast<Lamport>(int64_t{start} - (*change)->id.counter);
      return std::optional<TrackedStyle>(TrackedStyle{
          SharedStyleOp::make(StyleOp{lamport, peer, start, style->key, style->value, style->info}),
          style->end});
    }
  }

  auto cache = oplog.history_cache().lock();
  std::optional<Result<ShallowTextState, QuomError>> text =
      cache->shallow_root_text(op.raw_op().container);
  if (!text) return std::optional<TrackedStyle>();
  if (!text->ok()) return err(std::move(*text).error());
  size_t pos = 0;
  for (const richtext::RichtextStateChunk& chunk : text->value().chunks) {
    const richtext::StyleAnchor* anchor = chunk.as_anchor();
    if (anchor != nullptr && anchor->anchor_type == AnchorType::kEnd &&
        anchor->style->peer == peer && anchor->style->cnt == start) {
      return std::optional<TrackedStyle>(
          TrackedStyle{anchor->style, static_cast<uint32_t>(pos == 0 ? 0 : pos - 1)});
    }
    pos += chunk.entity_len();
  }
  return std::optional<TrackedStyle>();
}

Result<RichtextDiffCalculator::FullTracker, QuomError>
RichtextDiffCalculator::build_full_crdt_tracker(ContainerIdx idx, const OpLog& oplog,
                                                const VersionVector& vv) {
  FullTracker out{Tracker::new_with_unknown(), {}, {}, {}};
  if (oplog.dag().is_shallow()) {
    QUOM_TRY(seed_tracker_from_shallow_root(idx, oplog, out.tracker, out.styles, vv));
  }
  RichtextRebuildVisitor visitor(oplog, out);
  QUOM_TRY(replay_container_ops_from_empty(idx, oplog, vv, visitor));
  return out;
}

Result<void, QuomError> RichtextDiffCalculator::seed_tracker_from_shallow_root(
    ContainerIdx idx, const OpLog& oplog, Tracker& tracker, std::vector<TrackedStyle>& styles,
    const VersionVector& vv) {
  const AppDag& dag = oplog.dag();
  if (!dag.is_shallow()) return {};
  tracker = Tracker();
  styles.clear();
  std::optional<VersionVector> root =
      QUOM_TRY(dag.try_frontiers_to_vv(dag.shallow_root_frontiers()));
  if (!root) root = dag.shallow_root_vv().to_vv();
  const VersionVector& seed = vv < *root ? vv : *root;

  struct SeedItem {
    IdFull id;
    RichtextChunk content;
    size_t doc;  // place in document order
  };
  std::vector<SeedItem> items;
  {
    auto cache = oplog.history_cache().lock();
    std::optional<Result<ShallowTextState, QuomError>> text = cache->shallow_root_text(idx);
    if (text && !text->ok()) return err(std::move(*text).error());
    if (text) {
      std::unordered_map<ID, uint32_t> style_index;
      size_t running = 0;
      for (const richtext::RichtextStateChunk& chunk : text->value().chunks) {
        if (const richtext::StyleAnchor* anchor = chunk.as_anchor()) {
          const StyleOp& x = *anchor->style;
          const bool end = anchor->anchor_type == AnchorType::kEnd;
          const int64_t k = int64_t{x.cnt} + (end ? 1 : 0);
          if (int64_t{seed.get(x.peer)} <= k) continue;
          auto [it, first] = style_index.try_emplace(x.id(), static_cast<uint32_t>(styles.size()));
          if (first) styles.push_back({anchor->style, static_cast<uint32_t>(running)});
          if (end) styles[it->second].end = static_cast<uint32_t>(running == 0 ? 0 : running - 1);
          items.push_back({IdFull{x.peer, x.lamport + (end ? 1u : 0u), static_cast<Counter>(k)},
                           RichtextChunk::style_anchor(it->second, anchor->anchor_type),
                           items.size()});
          running += 1;
          continue;
        }
        const richtext::TextChunk& t = *chunk.as_text();
        const IdFull& id = t.id();
        const int64_t limit = seed.get(id.peer);
        if (limit <= id.counter) continue;
        const int64_t len =
            std::min<int64_t>(int64_t{id.counter} + t.unicode_len(), limit) - id.counter;
        items.push_back({id, RichtextChunk::unknown(static_cast<uint32_t>(len)), items.size()});
        running += static_cast<size_t>(len);
      }
    }
  }

  // The index takes each peer's runs in counter order, without overlaps.
  std::stable_sort(items.begin(), items.end(), [](const SeedItem& a, const SeedItem& b) {
    return a.id.peer != b.id.peer ? a.id.peer < b.id.peer : a.id.counter < b.id.counter;
  });
  PrefixSums placed(items.size());
  std::optional<PeerID> peer;
  int64_t next = 0;
  for (SeedItem& item : items) {
    if (peer != item.id.peer) {
      peer = item.id.peer;
      next = 0;
    }
    const int64_t len = item.content.len();
    const int64_t end = int64_t{item.id.counter} + len;
    if (end <= next) continue;
    if (item.id.counter < next) {
      const auto cut = static_cast<uint32_t>(next - item.id.counter);
      item.content = item.content._slice(cut, static_cast<uint32_t>(len));
      item.id = richtext::advance_id(item.id, cut);
    }
    next = end;
    const size_t pos = placed.below(item.doc);
    if (!tracker._insert_inner(pos, item.content, item.id, false).ok()) {
      QUOM_PANIC("a seed item lies within the seeded text");
    }
    placed.add(item.doc, item.content.len());
  }
  tracker.reset_versions(seed);
  return {};
}

}  // namespace quom
