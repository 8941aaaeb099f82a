#include "quom-internal/diff_calc/richtext_diff_calculator.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/panic.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {

using richtext::AnchorType;
using richtext::RichtextStateChunk;
using richtext::TextChunk;

namespace {

// Whether `from` holds an op of some peer that `to` lacks.
bool is_ahead(const VersionVector& from, const VersionVector& to) {
  return std::any_of(from.begin(), from.end(),
                     [&](const auto& entry) { return entry.second > to.get(entry.first); });
}

void push_text(RichtextRawDelta& delta, TextChunk chunk) {
  delta.push_insert(RichtextRawValue{RichtextStateChunk{std::move(chunk)}});
}

// Turns the tracker's diff steps into the rich-text delta: texts from the tracker's store, styles
// from its list, and unknown content from the shallow root state (ids below the shallow start)
// and from the history (ids from it on). The shallow root's text is read once per diff.
class DeltaFiller {
 public:
  DeltaFiller(ContainerIdx idx, const OpLog& oplog, const std::vector<TrackedStyle>& styles,
              const richtext::TrackerTexts& texts)
      : idx_(idx), oplog_(oplog), styles_(styles), texts_(texts) {}

  // push_tracker_delta_item: appends one step.
  Result<void, QuomError> push(RichtextRawDelta& delta, const richtext::CrdtRopeDelta& step) {
    return std::visit(
        Overloaded{
            [&](const richtext::CrdtRopeDelta::Retain& r) -> Result<void, QuomError> {
              delta.push_retain(r.len);
              return {};
            },
            [&](const richtext::CrdtRopeDelta::Delete& d) -> Result<void, QuomError> {
              delta.push_delete(d.len);
              return {};
            },
            [&](const richtext::CrdtRopeDelta::Insert& i) { return push_insert(delta, i); },
        },
        step.value);
  }

 private:
  Result<void, QuomError> push_insert(RichtextRawDelta& delta,
                                      const richtext::CrdtRopeDelta::Insert& insert) {
    return std::visit(
        Overloaded{
            [&](const richtext::ChunkStyleAnchor& a) -> Result<void, QuomError> {
              if (a.id >= styles_.size()) QUOM_PANIC("a style anchor's index is out of the styles");
              delta.push_insert(
                  RichtextRawValue{RichtextStateChunk::anchor(styles_[a.id].style, a.anchor_type)});
              return {};
            },
            [&](const richtext::ChunkText& t) -> Result<void, QuomError> {
              if (!insert.lamport) QUOM_PANIC("an inserted text span has no Lamport time");
              IdFull id{insert.id.peer, *insert.lamport, insert.id.counter};
              const auto slices = texts_.slices(t.start, t.end);
              // As many bytes as characters: all ASCII, and each slice's length is its count.
              size_t bytes = 0;
              for (const ArenaByteSlice& slice : slices) bytes += slice.size();
              const bool ascii = bytes == t.end - t.start;
              for (const ArenaByteSlice& slice : slices) {
                TextChunk chunk =
                    ascii ? TextChunk::counted(slice, slice.size(), id) : TextChunk(slice, id);
                id = richtext::advance_id(id, static_cast<size_t>(chunk.unicode_len()));
                push_text(delta, std::move(chunk));
              }
              return {};
            },
            [&](const richtext::ChunkUnknown& u) { return push_unknown(delta, insert.id, u.len); },
            [](const richtext::ChunkMoveAnchor&) -> Result<void, QuomError> {
              QUOM_PANIC("a text tracker holds no move anchor");
            },
        },
        insert.chunk.value());
  }

  // Content the tracker knows only by its ids: a received delete's targets became the ids of
  // placeholder pieces, or the text was seeded from the shallow root.
  Result<void, QuomError> push_unknown(RichtextRawDelta& delta, ID id, uint32_t len) {
    if (id.peer == richtext::kUnknownPeer) QUOM_PANIC("unknown content without a real id");
    const int64_t lo = id.counter;
    const int64_t hi = lo + len;
    const int64_t shallow_start = oplog_.dag().shallow_root_vv().get(id.peer).value_or(0);
    if (lo < shallow_start) {
      QUOM_TRY(push_from_shallow_root(delta, id.peer, lo, std::min(hi, shallow_start)));
    }
    if (hi > shallow_start) {
      QUOM_TRY(push_from_history(delta, id.peer, std::max(lo, shallow_start), hi));
    }
    return {};
  }

  Result<void, QuomError> push_from_shallow_root(RichtextRawDelta& delta, PeerID peer, int64_t lo,
                                                 int64_t hi) {
    if (!root_text_) {
      auto cache = oplog_.history_cache().lock();
      std::optional<Result<ShallowTextState, QuomError>> text = cache->shallow_root_text(idx_);
      if (!text) return err(inconsistent_history_error(oplog_));
      if (!text->ok()) return err(std::move(*text).error());
      root_text_ = std::move(*text).value();
    }
    const IdSpan span{peer, CounterSpan{static_cast<Counter>(lo), static_cast<Counter>(hi)}};
    int64_t next = lo;
    for (TextChunk& chunk : ContainerHistoryCache::find_text_chunks_in(*root_text_, span)) {
      // The stored chunks must join without gaps.
      if (chunk.id().counter != next) return err(inconsistent_history_error(oplog_));
      next += chunk.unicode_len();
      push_text(delta, std::move(chunk));
    }
    if (next != hi) return err(inconsistent_history_error(oplog_));
    return {};
  }

  Result<void, QuomError> push_from_history(RichtextRawDelta& delta, PeerID peer, int64_t lo,
                                            int64_t hi) {
    const IdSpan span{peer, CounterSpan{static_cast<Counter>(lo), static_cast<Counter>(hi)}};
    std::vector<BlockChangeRange> ranges =
        QUOM_TRY(oplog_.change_store().iter_blocks_inner(span, /*strict=*/true));
    int64_t next = lo;
    for (const BlockChangeRef& ref : ChangeStore::iter_changes(ranges)) {
      const Change& change = *ref;
      for (const Op& op : change.ops) {
        const int64_t from = std::max<int64_t>(op.counter, next);
        const int64_t to = std::min<int64_t>(op.ctr_end(), hi);
        if (from >= to) continue;
        const InnerListOp* list = op.content.as_list();
        const auto* ins = list ? list->get_if<InnerListOp::InsertText>() : nullptr;
        // A received delete named ids of something that is not text.
        if (ins == nullptr || from != next) return err(inconsistent_history_error(oplog_));
        const auto skip = static_cast<size_t>(from - op.counter);
        const auto take = static_cast<size_t>(to - op.counter);
        const InnerListOp part =
            skip == 0 && take == op.atom_len() ? *list : list->slice(skip, take);
        const Lamport lamport =
            change.lamport + static_cast<Lamport>(from - int64_t{change.id.counter});
        push_text(delta, TextChunk(part.get_if<InnerListOp::InsertText>()->slice,
                                   IdFull{peer, lamport, static_cast<Counter>(from)}));
        next = to;
      }
    }
    if (next != hi) return err(inconsistent_history_error(oplog_));
    return {};
  }

  ContainerIdx idx_;
  const OpLog& oplog_;
  const std::vector<TrackedStyle>& styles_;
  const richtext::TrackerTexts& texts_;
  std::optional<ShallowTextState> root_text_;
};

// Appends `run`, joined to the last run where it continues both its places and its ids.
void append_state_ids(std::vector<RichtextStateIds>& runs, const RichtextStateIds& run) {
  if (!runs.empty()) {
    RichtextStateIds& last = runs.back();
    if (last.peer == run.peer && last.pos + last.len == run.pos &&
        last.first_counter + static_cast<int64_t>(last.len) == run.first_counter) {
      last.len += run.len;
      return;
    }
  }
  runs.push_back(run);
}

// Whether the `n` units at position `pos` of what `linear`'s delta produces carry the ids
// (peer, first), (peer, first + 1), ... in order: a unit the delta inserted is compared at once;
// a unit of the state is noted in linear.state_ids by its position before the delta.
bool linear_delete_names_its_units(RichtextLinearMode& linear, size_t pos, PeerID peer,
                                   int64_t first, size_t n) {
  const RichtextRawDelta& delta = linear.delta;
  int64_t expected = first;
  auto expect_state = [&](size_t old_pos, size_t len) {
    append_state_ids(linear.state_ids, RichtextStateIds{old_pos, peer, expected, len});
    expected += static_cast<int64_t>(len);
  };
  // No unit carries a counter past the counter range.
  constexpr int64_t kCounterMax = std::numeric_limits<Counter>::max();
  if (first < 0 ||
      (n > 0 && static_cast<uint64_t>(n - 1) > static_cast<uint64_t>(kCounterMax - first))) {
    return false;
  }
  size_t at = pos;
  size_t left = n;
  if (at < delta.data_len()) {
    RichtextRawDelta::Position place = *delta.query(at);
    std::optional<btree::LeafHandle> leaf = place.leaf;
    size_t offset = place.offset;
    // The old position where the current item starts, once a retained item needs it.
    std::optional<size_t> old_start;
    while (leaf && left > 0) {
      const RichtextRawDelta::Item& item = delta.item(*leaf);
      const size_t data = item.data_len();
      if (offset < data) {
        const size_t take = std::min(data - offset, left);
        if (item.is_retain()) {
          if (!old_start) old_start = delta.tree().prefix_sum(*leaf).old_len;
          expect_state(*old_start + offset, take);
        } else {
          const auto [unit_peer, counter] = item.as_replace()->value.chunk->unit_id(offset);
          if (unit_peer != peer || counter != expected) return false;
          expected += static_cast<int64_t>(take);
        }
        at += take;
        left -= take;
      }
      if (old_start) *old_start += item.old_len();
      leaf = delta.tree().next_leaf(*leaf);
      offset = 0;
    }
  }
  // Past what the delta describes, the state's units follow unchanged.
  if (left > 0) expect_state(delta.len().old_len + (at - delta.data_len()), left);
  return true;
}

// Moves each run of `named` (places in the text at the tracker's start) to the places its units
// have at the version the tracker shows. A unit the shown version deleted is left out when the
// deletion there named the same id; false when it named another, or none.
bool placeholder_places_at_current_version(const richtext::Tracker& tracker,
                                           std::vector<RichtextStateIds>& named) {
  const richtext::CrdtRope& rope = tracker.rope();
  std::vector<RichtextStateIds> moved;
  moved.reserve(named.size());
  for (const RichtextStateIds& run : named) {
    int64_t place = static_cast<int64_t>(run.pos);
    int64_t expected = run.first_counter;
    size_t left = run.len;
    while (left > 0) {
      if (place > std::numeric_limits<Counter>::max()) return false;
      std::optional<btree::LeafHandle> leaf =
          tracker.id_to_cursor().get_insert(richtext::kUnknownPeer, static_cast<Counter>(place));
      if (!leaf) return false;
      const richtext::FugueSpan& span = rope.get(*leaf);
      const int64_t offset = place - int64_t{span.id.counter};
      if (span.id.peer != richtext::kUnknownPeer || offset < 0 || offset >= span.len()) {
        return false;
      }
      const size_t take = std::min<size_t>(left, span.len() - static_cast<size_t>(offset));
      if (span.status.is_activated()) {
        const auto at =
            static_cast<size_t>(rope.tree().prefix_sum(*leaf).len) + static_cast<size_t>(offset);
        append_state_ids(moved, RichtextStateIds{at, run.peer, expected, take});
      } else {
        if (!span.real_id.has_value()) return false;
        const ID real = span.real_id.value().to_id();
        if (real.peer != run.peer || int64_t{real.counter} + offset != expected) return false;
      }
      place += static_cast<int64_t>(take);
      expected += static_cast<int64_t>(take);
      left -= take;
    }
  }
  named = std::move(moved);
  return true;
}

Result<RichtextRawDelta, QuomError> read_diff(ContainerIdx idx, const OpLog& oplog,
                                              richtext::Tracker& tracker,
                                              const std::vector<TrackedStyle>& styles,
                                              const richtext::TrackerTexts& texts,
                                              const VersionVector& from, const VersionVector& to) {
  RichtextRawDelta delta;
  DeltaFiller filler(idx, oplog, styles, texts);
  richtext::CrdtRopeDiff steps = tracker.diff(from, to);
  while (std::optional<richtext::CrdtRopeDelta> step = steps.next()) {
    QUOM_TRY(filler.push(delta, *step));
  }
  return delta;
}

}  // namespace

void RichtextDiffCalculator::start_tracking(const OpLog&, const VersionVector& vv, DiffMode mode) {
  if (mode == DiffMode::kLinear) {
    *mode_ = RichtextLinearMode{};
    return;
  }
  auto* crdt = std::get_if<RichtextCrdtMode>(mode_.get());
  if (crdt == nullptr) QUOM_PANIC("a linear rich-text calculator cannot track versions");
  crdt->below_from = false;
  crdt->placeholder_ids.clear();
  if (!(vv < crdt->placeholder_vv) && !(crdt->tracker.applied_vv() < vv)) {
    crdt->tracker._checkout(vv, false);
    return;
  }
  crdt->tracker = richtext::Tracker::new_with_unknown();
  crdt->styles.clear();
  crdt->texts = richtext::TrackerTexts();
  crdt->placeholder_vv = vv;
  crdt->shallow_seeded = false;
  crdt->tracker._checkout(vv, false);
}

Result<void, QuomError> RichtextDiffCalculator::apply_change(const OpLog& oplog, const RichOp& op,
                                                             const VersionVector* vv) {
  if (auto* linear = std::get_if<RichtextLinearMode>(mode_.get())) {
    return apply_linear(oplog, *linear, op);
  }
  RichtextCrdtMode& crdt = std::get<RichtextCrdtMode>(*mode_);
  if (!crdt.shallow_seeded && oplog.dag().is_shallow()) {
    QUOM_TRY(seed_tracker_from_shallow_root(op.raw_op().container, oplog, crdt.tracker, crdt.styles,
                                            crdt.placeholder_vv));
    crdt.texts = richtext::TrackerTexts();
    crdt.shallow_seeded = true;
  }
  if (vv != nullptr) crdt.tracker._checkout(*vv, false);
  return apply_crdt_op_to_tracker(oplog, crdt.tracker, crdt.styles, crdt.texts, op,
                                  &crdt.placeholder_ids);
}

Result<void, QuomError> RichtextDiffCalculator::apply_linear(const OpLog& oplog,
                                                             RichtextLinearMode& linear,
                                                             const RichOp& rich) {
  std::optional<Op> owned;
  const Op& op = rich.start() == 0 && rich.end() == rich.raw_op().atom_len()
                     ? rich.raw_op()
                     : owned.emplace(rich.op());
  const InnerListOp* list = op.content.as_list();
  if (list == nullptr) QUOM_PANIC("a text diff calculator takes only text ops");
  const PeerID peer = rich.peer();
  const Counter c = op.counter;
  const Lamport lamport = rich.lamport() + static_cast<Lamport>(rich.start());

  if (const auto* ins = list->get_if<InnerListOp::InsertText>()) {
    linear.delta.insert_value(
        ins->pos, RichtextRawValue{RichtextStateChunk{TextChunk(ins->slice, {peer, lamport, c})}});
    return {};
  }
  if (const auto* del = list->get_if<DeleteSpanWithId>()) {
    const int64_t lo = del->span.first_deleted_pos();
    if (lo < 0) QUOM_PANIC("a text delete starts before the text");
    size_t index = static_cast<size_t>(lo);
    const size_t n = del->span.len();
    // A received delete whose position holds other units than its ids: it would delete those
    // here and its targets on a replica that goes by ids.
    if (!linear_delete_names_its_units(linear, index, del->id_start.peer, del->id_start.counter,
                                       n)) {
      return err(inconsistent_history_error(oplog));
    }
    linear.delta._compose_replace(RichtextRawValue{}, RichtextRawMeta{}, n, index);
    return {};
  }
  if (const auto* start = list->get_if<InnerListOp::StyleStart>()) {
    SharedStyleOp style =
        SharedStyleOp::make(StyleOp{lamport, peer, c, start->key, start->value, start->info});
    linear.delta.insert_value(
        start->start, RichtextRawValue{RichtextStateChunk::anchor(style, AnchorType::kStart)});
    linear.last_style_start = TrackedStyle{std::move(style), start->end};
    return {};
  }
  if (list->get_if<InnerListOp::StyleEnd>() != nullptr) {
    std::optional<TrackedStyle> pending = std::exchange(linear.last_style_start, std::nullopt);
    if (!pending) pending = QUOM_TRY(style_for_end_anchor(oplog, rich));
    // A received StyleEnd whose StyleStart is nowhere, or not the op before it.
    if (!pending || pending->style->peer != peer ||
        int64_t{pending->style->cnt} != int64_t{c} - 1) {
      return err(inconsistent_history_error(oplog));
    }
    linear.delta.insert_value(
        size_t{pending->end} + 1,
        RichtextRawValue{RichtextStateChunk::anchor(std::move(pending->style), AnchorType::kEnd)});
    return {};
  }
  QUOM_PANIC("a text holds only text inserts, deletions and style anchors");
}

Result<CalcDiffOutput, QuomError> RichtextDiffCalculator::calculate_diff(
    ContainerIdx idx, const OpLog& oplog, const DiffCalcVersionInfo& info,
    const OnChildContainer&) {
  if (auto* linear = std::get_if<RichtextLinearMode>(mode_.get())) {
    return CalcDiffOutput{InternalDiff(std::exchange(linear->delta, RichtextRawDelta()),
                                       std::exchange(linear->state_ids, {})),
                          DiffMode::kLinear};
  }
  return calculate_crdt_diff(idx, oplog, info);
}

Result<CalcDiffOutput, QuomError> RichtextDiffCalculator::calculate_crdt_diff(
    ContainerIdx idx, const OpLog& oplog, const DiffCalcVersionInfo& info) {
  RichtextCrdtMode& crdt = std::get<RichtextCrdtMode>(*mode_);
  const VersionVector& from = info.from_vv;
  const VersionVector& to = info.to_vv;
  const bool forward = !is_ahead(from, to);
  const bool kept_tracker_serves =
      !oplog.dag().is_shallow() && forward &&
      (info.replay_base_is_critical || (info.replay_base_vv == from && !crdt.below_from));
  if (kept_tracker_serves) {
    // The placeholder's units the deletions named are checked by the text state the diff applies
    // to: by place, once the places at placeholder_vv are moved to those at `from`.
    std::vector<RichtextStateIds> named = std::exchange(crdt.placeholder_ids, {});
    if (!named.empty() && crdt.placeholder_vv != from) {
      crdt.tracker._checkout(from, false);
      if (!placeholder_places_at_current_version(crdt.tracker, named)) {
        return err(inconsistent_history_error(oplog));
      }
    }
    RichtextRawDelta delta =
        QUOM_TRY(read_diff(idx, oplog, crdt.tracker, crdt.styles, crdt.texts, from, to));
    return CalcDiffOutput{InternalDiff(std::move(delta), std::move(named)), DiffMode::kCheckout};
  }
  crdt.placeholder_ids.clear();
  VersionVector joined = from;
  joined.extend_to_include_vv(to);
  FullTracker full = QUOM_TRY(build_full_crdt_tracker(idx, oplog, joined));
  // From the empty version the placeholder stands for no text: a deletion there named nothing.
  if (!full.placeholder_ids.empty()) return err(inconsistent_history_error(oplog));
  RichtextRawDelta delta =
      QUOM_TRY(read_diff(idx, oplog, full.tracker, full.styles, full.texts, from, to));
  crdt.tracker = std::move(full.tracker);
  crdt.styles = std::move(full.styles);
  crdt.texts = std::move(full.texts);
  // The rebuilt tracker starts from the empty version (a shallow one from its seeded root).
  if (!oplog.dag().is_shallow()) crdt.placeholder_vv = VersionVector();
  return CalcDiffOutput{std::move(delta), DiffMode::kCheckout};
}

Result<CalcDiffOutput, QuomError> RichtextDiffCalculator::diff_on_tracker(ContainerIdx idx,
                                                                          const OpLog& oplog,
                                                                          const VersionVector& from,
                                                                          const VersionVector& to) {
  auto* crdt = std::get_if<RichtextCrdtMode>(mode_.get());
  if (crdt == nullptr) QUOM_PANIC("a linear rich-text calculator has no tracker to read");
  RichtextRawDelta delta =
      QUOM_TRY(read_diff(idx, oplog, crdt->tracker, crdt->styles, crdt->texts, from, to));
  return CalcDiffOutput{std::move(delta), DiffMode::kCheckout};
}

void RichtextDiffCalculator::finish_this_round() {
  if (auto* linear = std::get_if<RichtextLinearMode>(mode_.get())) {
    linear->delta = RichtextRawDelta();
    linear->last_style_start.reset();
    linear->state_ids.clear();
  }
}

void RichtextDiffCalculator::note_op_below_from() {
  if (auto* crdt = std::get_if<RichtextCrdtMode>(mode_.get())) crdt->below_from = true;
}

}  // namespace quom
