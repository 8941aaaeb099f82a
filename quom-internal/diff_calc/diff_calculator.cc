#include "quom-internal/diff_calc/diff_calculator.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <unordered_set>

#include <boost/container/small_vector.hpp>

#include "base/panic.h"
#include "quom-internal/diff_calc/op_in_slice.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/oplog/store_adapters.h"

namespace quom {
namespace {

std::atomic<bool> kept_texts_on{true};
std::atomic<uint64_t> kept_texts_rebase_from{4096};

using ContainerSet = std::unordered_set<ContainerIdx>;

// The containers touched by an op that lies in exactly one of the two versions: the spans of
// from_vv beyond to_vv, then those of to_vv beyond from_vv, read op by op.
Result<ContainerSet, QuomError> affected_containers(const OpLog& oplog,
                                                    const VersionVector& from_vv,
                                                    const VersionVector& to_vv) {
  ContainerSet out;
  for (const VersionVector* pair : {&from_vv, &to_vv}) {
    const VersionVector& ahead = *pair;
    const VersionVector& behind = pair == &from_vv ? to_vv : from_vv;
    for (const IdSpan& span : ahead.sub_iter(behind)) {
      std::vector<BlockChangeRange> ranges =
          QUOM_TRY(oplog.change_store().iter_blocks_inner(span, /*strict=*/true));
      // Runs of ops mostly touch one container: the set is asked once per run.
      std::optional<ContainerIdx> last;
      for (const BlockChangeRef& change : ChangeStore::iter_changes(ranges)) {
        for (const Op& op : change->ops) {
          if (op.ctr_end() > span.counter.start && op.counter < span.counter.end &&
              last != op.container) {
            out.insert(op.container);
            last = op.container;
          }
        }
      }
    }
  }
  return out;
}

// The first op of `change` whose last counter is at least `start`.
RleVec<Op>::const_iterator first_op_reaching(const Change& change, Counter start) {
  return std::partition_point(change.ops.begin(), change.ops.end(),
                              [start](const Op& op) { return op.ctr_end() <= start; });
}

using FewContainers = boost::container::small_vector<ContainerIdx, 4>;

bool holds(const FewContainers& list, ContainerIdx idx) {
  return std::find(list.begin(), list.end(), idx) != list.end();
}

// Whether the version `entry` names is `from` (whose vector is `from_vv`): it holds every head
// of `from` and nothing beyond it. The ids of `entry` may repeat what others imply.
bool enters_at(const Frontiers& entry, const Frontiers& from, const VersionVector& from_vv) {
  for (const ID& id : entry) {
    if (!from_vv.includes_id(id)) return false;
  }
  for (const ID& head : from) {
    if (std::find(entry.begin(), entry.end(), head) == entry.end()) return false;
  }
  return true;
}

// The containers of the ops `to_vv` holds beyond `from_vv` (which it includes), read change by
// change through the store's lookup; none when a change is not to be had that way, or when the
// added ops are one run entering the history exactly at `from` (a replay from `from` is short).
std::optional<FewContainers> containers_of_added_changes(const ChangeLookup& changes,
                                                         const VersionVector& from_vv,
                                                         const Frontiers& from,
                                                         const VersionVector& to_vv) {
  FewContainers out;
  // Read in place: a diff of the two vectors would allocate its two sides for every import.
  auto added = to_vv.sub_iter(from_vv);
  const auto first = added.begin();
  const bool one_peer = first != added.end() && std::next(first) == added.end();
  for (const IdSpan& added_span : added) {
    const PeerID peer = added_span.peer;
    const CounterSpan& span = added_span.counter;
    Counter at = span.start;
    while (at < span.end) {
      std::optional<BlockChangeRef> change = changes.get_change(ID{peer, at});
      if (!change || (*change)->ctr_end() <= at) return std::nullopt;
      if (one_peer && at == span.start) {
        const Change& c = **change;
        Frontiers entry = at > c.id.counter ? Frontiers(ID{peer, at - 1}) : c.deps;
        if (at == c.id.counter && at > 0) entry.push(ID{peer, at - 1});
        if (enters_at(entry, from, from_vv)) return std::nullopt;
      }
      for (auto op = first_op_reaching(**change, at);
           op != (*change)->ops.end() && op->counter < span.end; ++op) {
        if (!holds(out, op->container)) out.push_back(op->container);
      }
      at = static_cast<Counter>(std::min<int64_t>((*change)->ctr_end(), span.end));
    }
  }
  return out;
}

// Calls visit(change, op, part, vv, in_slice) for every op the replay yields that `skip` does not
// leave out, with the item's version raised to the op's first counter (`in_slice` starts empty at
// each change slice, for the visitor's own use). Stops at the first error, or at the first false.
template <class Skip, class Visit>
Result<bool, QuomError> for_each_replayed_op(ChangeReplayIter& iter, const Skip& skip,
                                             const Visit& visit) {
  FewContainers in_slice;
  while (std::optional<Result<ChangeReplayItem, QuomError>> next = iter.next()) {
    if (!next->ok()) return err(std::move(*next).error());
    ChangeReplayItem& item = next->value();
    const Change& change = *item.change;
    const PeerID peer = change.id.peer;
    in_slice.clear();
    for (auto it = first_op_reaching(change, item.start);
         it != change.ops.end() && it->counter < item.end; ++it) {
      const Op& op = *it;
      if (skip(op.container)) continue;
      const diff_calc::OpInSlice part(op, item.start, item.end);
      {
        SharedVersionVector::MutRef vv = item.vv.borrow_mut();
        if (vv->get(peer) < part.lo) vv->set(peer, part.lo);
      }
      SharedVersionVector::Ref vv = item.vv.borrow();
      if (!QUOM_TRY(visit(change, op, part, *vv, in_slice))) return false;
    }
  }
  return true;
}

// Appends one container's record. g++ 12, inlining the diff variant's move, warns that an
// alternative the variant does not hold may be read uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void push_record(std::vector<InternalContainerDiff>& records, ContainerIdx idx, bool revived,
                 CalcDiffOutput&& out) {
  records.push_back(InternalContainerDiff{.idx = idx,
                                          .revived = revived,
                                          .diff = std::move(out.diff),
                                          .mode = out.mode,
                                          .kept_change = std::nullopt});
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Orders a pass: an unknown depth first, then by depth (never 0); equal depths keep their order.
void sort_by_depth(std::vector<std::pair<std::optional<uint16_t>, ContainerIdx>>& list) {
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return a.first.value_or(0) < b.first.value_or(0);
  });
}

// The children the calculation's diffs created or brought back, in the order they were first
// reported. Their depths are not kept: the records go out without them.
class CreatedChildList {
 public:
  void add(const ContainerID& id) {
    if (ids_.insert(id).second) order_.push_back(id);
  }
  // Whether `id` was there; it is not any more.
  bool take(const ContainerID& id) { return ids_.erase(id) > 0; }
  // The ids still there, in order; leaves the set empty.
  std::vector<ContainerID> drain() {
    std::vector<ContainerID> out;
    for (ContainerID& id : order_) {
      if (ids_.erase(id) > 0) out.push_back(std::move(id));
    }
    order_.clear();
    return out;
  }

 private:
  std::vector<ContainerID> order_;
  std::unordered_set<ContainerID> ids_;
};

// The ops of `to` beyond `from` (which it includes).
uint64_t ops_between(const VersionVector& from, const VersionVector& to) {
  uint64_t n = 0;
  for (const IdSpan& span : to.sub_iter(from)) n += span.counter.end - span.counter.start;
  return n;
}

// The newest version that every peer with ops beyond `since` had seen when it made its latest op
// in `vv`: what its next op will be made on, at the least. `since` when no peer has such ops.
Result<VersionVector, QuomError> seen_by_every_active_peer(const AppDag& dag,
                                                           const VersionVector& since,
                                                           const VersionVector& vv) {
  std::optional<VersionVector> meet;
  for (const auto& [peer, end] : vv) {
    if (end <= since.get(peer)) continue;
    const std::optional<VersionVector> seen =
        QUOM_TRY(dag.try_frontiers_to_vv(Frontiers(ID{peer, end - 1})));
    if (!seen) return since;
    meet = meet ? meet->intersection(*seen) : *seen;
  }
  return meet.value_or(since);
}

// Starts the kept trackers again over a placeholder at the newest version every active peer has
// seen, with the ops after it: the same trackers a replay from there builds, without the ops
// before it. False, with `kept` as it was, when that version is not newer than where they stand
// or an op after it was made without all of it.
Result<bool, QuomError> rebase_kept_texts(const OpLog& oplog, KeptTextTrackers& kept) {
  const AppDag& dag = oplog.dag();
  VersionVector since;
  for (const auto& [idx, text] : kept.texts) {
    since.extend_to_include_vv(std::get<RichtextCrdtMode>(text.mode()).placeholder_vv);
  }
  const VersionVector base = QUOM_TRY(seen_by_every_active_peer(dag, since, kept.vv));
  if (!(since < base)) return false;
  const Frontiers base_frontiers = QUOM_TRY(dag.try_vv_to_frontiers(base));
  std::unordered_map<ContainerIdx, RichtextDiffCalculator> texts;
  for (const auto& [idx, text] : kept.texts) {
    texts[idx].start_tracking(oplog, base, DiffMode::kImport);
  }
  const ChangeLookup changes = oplog::change_lookup(oplog.change_store());
  DagCausalIter causal =
      QUOM_TRY(DagCausalIter::try_new(dag, base_frontiers, base.diff(kept.vv).right));
  ChangeReplayIter iter(dag, changes, std::move(causal), base, kept.vv);
  const auto not_kept = [&](ContainerIdx idx) { return !texts.contains(idx); };
  const bool placed = QUOM_TRY(for_each_replayed_op(
      iter, not_kept,
      [&](const Change& change, const Op& op, const diff_calc::OpInSlice& part,
          const VersionVector& vv, FewContainers& in_slice) -> Result<bool, QuomError> {
        const bool first_in_slice = !holds(in_slice, op.container);
        if (first_in_slice) {
          if (!(base <= vv)) return false;
          in_slice.push_back(op.container);
        }
        QUOM_TRY(
            texts.at(op.container)
                .apply_change(oplog, part.rich_op(change, op), first_in_slice ? &vv : nullptr));
        return true;
      }));
  if (!placed) return false;
  kept.texts = std::move(texts);
  kept.ops = ops_between(base, kept.vv);
  return true;
}

}  // namespace

bool kept_text_trackers_enabled() {
  return kept_texts_on.load(std::memory_order_relaxed);
}

void set_kept_text_trackers_for_test(bool enabled) {
  kept_texts_on.store(enabled, std::memory_order_relaxed);
}

uint64_t kept_text_rebase_from() {
  return kept_texts_rebase_from.load(std::memory_order_relaxed);
}

void set_kept_text_rebase_from_for_test(uint64_t ops) {
  kept_texts_rebase_from.store(ops, std::memory_order_relaxed);
}

Result<DiffCalcResult, QuomError> DiffCalculator::try_calc_diff_internal(
    const OpLog& oplog, const VersionVector& from_vv, const Frontiers& from_frontiers,
    const VersionVector& to_vv, const Frontiers& to_frontiers,
    const ContainerFilter* container_filter) {
  if (from_vv == to_vv) return DiffCalcResult{{}, DiffMode::kLinear};
  Result<DiffCalcResult, QuomError> out =
      calc(oplog, from_vv, from_frontiers, to_vv, to_frontiers, container_filter);
  // A failed calculation leaves its calculators half fed: the next one starts afresh.
  if (!out.ok() && std::holds_alternative<Kept>(retain_mode_)) by_container_.clear();
  if (!out.ok() && kept_texts_ != nullptr) *kept_texts_ = KeptTextTrackers();
  return out;
}

Result<std::optional<DiffCalcResult>, QuomError> DiffCalculator::try_calc_on_kept_texts(
    const OpLog& oplog, const VersionVector& from_vv, const Frontiers& from_frontiers,
    const VersionVector& to_vv, const Frontiers& to_frontiers) {
  using Out = std::optional<DiffCalcResult>;
  KeptTextTrackers& kept = *kept_texts_;
  const AppDag& dag = oplog.dag();
  // One head on both sides is mostly a Linear diff, which the replay computes without a tracker.
  if (kept.texts.empty() || dag.is_shallow() || !(kept.vv <= from_vv) || !(from_vv <= to_vv) ||
      (from_frontiers.size() == 1 && to_frontiers.size() == 1)) {
    return Out();
  }
  ChangeLookup changes = oplog::change_lookup(oplog.change_store());
  const std::optional<FewContainers> added =
      containers_of_added_changes(changes, from_vv, from_frontiers, to_vv);
  if (!added) return Out();
  const FewContainers& affected = *added;
  for (const ContainerIdx idx : affected) {
    if (!kept.texts.contains(idx)) return Out();
  }
  Once* once = std::get_if<Once>(&retain_mode_);
  if (once != nullptr && once->spent) {
    QUOM_PANIC("DiffCalculator with retain_mode Once can only be used once");
  }

  // Integrate every op of a kept text after kept.vv, each from the version it was made on.
  DagCausalIter::Target target;
  for (const IdSpan& span : to_vv.sub_iter(kept.vv)) {
    target.emplace_hint(target.end(), span.peer, span.counter);
  }
  DagCausalIter causal =
      QUOM_TRY(DagCausalIter::try_new(dag, kept.frontiers, std::move(target), &from_vv));
  // kept.vv moves to the iterator: it becomes to_vv below, and a failure empties `kept`.
  const uint64_t integrated = ops_between(kept.vv, to_vv);
  ChangeReplayIter iter(dag, std::move(changes), std::move(causal), std::move(kept.vv), to_vv);
  const auto not_kept = [&](ContainerIdx idx) { return !kept.texts.contains(idx); };
  const bool done = QUOM_TRY(for_each_replayed_op(
      iter, not_kept,
      [&](const Change& change, const Op& op, const diff_calc::OpInSlice& part,
          const VersionVector& vv, FewContainers& in_slice) -> Result<bool, QuomError> {
        RichtextDiffCalculator& text = kept.texts.at(op.container);
        const bool first_in_slice = !holds(in_slice, op.container);
        if (first_in_slice) {
          // An op made without all of the placeholder's content cannot be placed against it:
          // the replay from a lower base takes over.
          if (!(std::get<RichtextCrdtMode>(text.mode()).placeholder_vv <= vv)) return false;
          in_slice.push_back(op.container);
          if (holds(affected, op.container) &&
              std::find(on_kept_texts_.begin(), on_kept_texts_.end(), op.container) ==
                  on_kept_texts_.end()) {
            on_kept_texts_.push_back(op.container);
          }
        }
        QUOM_TRY(
            text.apply_change(oplog, part.rich_op(change, op), first_in_slice ? &vv : nullptr));
        return true;
      }));
  if (!done) {
    // The trackers it advanced are past kept.vv: dropped.
    kept = KeptTextTrackers();
    on_kept_texts_.clear();
    return Out();
  }
  kept.ops += integrated;
  kept.vv = to_vv;
  kept.frontiers = to_frontiers;
  if (once != nullptr) once->spent = true;

  DiffCalcResult result{{}, DiffMode::kImport};
  for (const ContainerIdx idx : on_kept_texts_) {
    CalcDiffOutput out = QUOM_TRY(kept.texts.at(idx).diff_on_tracker(idx, oplog, from_vv, to_vv));
    if (!is_empty_diff(out.diff)) push_record(result.diffs, idx, false, std::move(out));
  }
  if (kept.ops >= kept.rebase_at) [[unlikely]] {
    // Then again once they hold twice what is left, so that the replays stay a small share of
    // the ops integrated. A failure keeps them as they are.
    (void)rebase_kept_texts(oplog, kept);
    kept.rebase_at = std::max(kept_text_rebase_from(), 2 * kept.ops);
  }
  return Out(std::move(result));
}

void DiffCalculator::keep_text_trackers(const OpLog& oplog,
                                        const std::vector<ContainerIdx>& started,
                                        const VersionVector& base_vv, const VersionVector& to_vv,
                                        const Frontiers& to_frontiers) {
  if (oplog.dag().is_shallow()) {
    *kept_texts_ = KeptTextTrackers();
    return;
  }
  // A replay without trackers (Linear) leaves the kept ones as they are: still behind `from`.
  bool fresh = false;
  for (const ContainerIdx idx : started) {
    auto* text = std::get_if<RichtextDiffCalculator>(&by_container_.at(idx).calculator.variant());
    if (text == nullptr || !std::holds_alternative<RichtextCrdtMode>(text->mode())) continue;
    if (!std::exchange(fresh, true)) {
      *kept_texts_ = KeptTextTrackers{to_vv, to_frontiers, {}};
      kept_texts_->ops = ops_between(base_vv, to_vv);
      kept_texts_->rebase_at = std::max(kept_text_rebase_from(), 2 * kept_texts_->ops);
    }
    kept_texts_->texts.emplace(idx, std::exchange(*text, RichtextDiffCalculator()));
  }
}

Result<DiffCalcResult, QuomError> DiffCalculator::calc(const OpLog& oplog,
                                                       const VersionVector& from_vv,
                                                       const Frontiers& from_frontiers,
                                                       const VersionVector& to_vv,
                                                       const Frontiers& to_frontiers,
                                                       const ContainerFilter* container_filter) {
  if (kept_texts_ != nullptr) {
    std::optional<DiffCalcResult> on_kept =
        QUOM_TRY(try_calc_on_kept_texts(oplog, from_vv, from_frontiers, to_vv, to_frontiers));
    if (on_kept) return std::move(*on_kept);
  }
  ReplayFromBase replay = QUOM_TRY(
      oplog.try_iter_from_replay_base_causally(from_vv, from_frontiers, to_vv, to_frontiers));
  std::optional<ContainerSet> affected;
  if (replay.replay_base_vv != from_vv) {
    affected = QUOM_TRY(affected_containers(oplog, from_vv, to_vv));
  }

  DiffMode mode = DiffMode::kCheckout;
  if (Once* once = std::get_if<Once>(&retain_mode_)) {
    if (once->spent) QUOM_PANIC("DiffCalculator with retain_mode Once can only be used once");
    once->spent = true;
    mode = replay.mode;
  }
  const std::optional<ContainerIdxSet>& import_set = replay.containers;
  const SharedArena& arena = oplog.arena();

  // Replay: feed every op of the replayed containers to its calculator.
  std::vector<ContainerIdx> started;
  ContainerSet started_set;
  // Runs of ops mostly touch one container: the sets are asked once per run.
  std::optional<ContainerIdx> last_asked;
  bool last_affected = true;
  const auto left_out = [&](ContainerIdx idx) {
    if (affected && last_asked != idx) {
      last_affected = affected->contains(idx);
      last_asked = idx;
    }
    return (affected && !last_affected) ||
           (container_filter != nullptr && !(*container_filter)(idx));
  };
  struct LastStarted {
    ContainerIdx idx;
    bool in_import_set;
    std::unordered_map<ContainerIdx, Slot>::iterator slot;
  };
  std::optional<LastStarted> last_started;
  QUOM_TRY(for_each_replayed_op(
      replay.iter, left_out,
      [&](const Change& change, const Op& op, const diff_calc::OpInSlice& part,
          const VersionVector& vv, FewContainers& in_slice) -> Result<bool, QuomError> {
        const ContainerIdx idx = op.container;
        const PeerID peer = change.id.peer;
        const bool again = last_started && last_started->idx == idx;
        const bool first_met = !again && !started_set.contains(idx);
        const bool in_import_set =
            again ? last_started->in_import_set : import_set && import_set->contains(idx);
        const DiffMode start_mode = in_import_set ? DiffMode::kImport : mode;
        auto slot = again ? last_started->slot : by_container_.find(idx);
        if (slot == by_container_.end()) {
          ContainerDiffCalculator calculator =
              QUOM_TRY(ContainerDiffCalculator::for_container(idx, start_mode));
          slot =
              by_container_.emplace(idx, Slot{arena.get_depth(idx), std::move(calculator)}).first;
        } else if (first_met || !slot->second.depth) {
          // A known depth does not change within a calculation; only look it up again when
          // unknown.
          slot->second.depth = arena.get_depth(idx);
        }
        ContainerDiffCalculator& calculator = slot->second.calculator;

        if (first_met) {
          started_set.insert(idx);
          started.push_back(idx);
          calculator.start_tracking(oplog, replay.replay_base_vv, start_mode);
        }
        // Kept after this op's emplace: a later emplace, whose rehash may end the iterator, comes
        // with another container, which takes its place.
        last_started = LastStarted{idx, in_import_set, slot};
        if (diff_calc::is_below_from(vv, from_vv, import_set, idx)) {
          calculator.note_op_below_from();
        }
        // A map's entry at both versions already holds the writes both contain.
        if (idx.get_type() == ContainerType::Map && part.hi - 1 < from_vv.get(peer) &&
            part.hi - 1 < to_vv.get(peer)) {
          return true;
        }
        const bool first_in_slice = !holds(in_slice, idx);
        if (first_in_slice) in_slice.push_back(idx);
        QUOM_TRY(calculator.apply_change(oplog, part.rich_op(change, op),
                                         first_in_slice ? &vv : nullptr));
        return true;
      }));

  // Parents before children, so that a child finds itself brought back by its parent's diff.
  const DiffCalcVersionInfo info{from_vv,
                                 to_vv,
                                 from_frontiers,
                                 to_frontiers,
                                 replay.replay_base_vv,
                                 replay.replay_base_is_critical};
  CreatedChildList created;
  const OnChildContainer on_child = [&](const ContainerID& id) {
    created.add(id);
    return arena.register_container(id);
  };

  DiffCalcResult result{{}, replay.mode};
  ContainerSet recorded;
  std::vector<std::pair<std::optional<uint16_t>, ContainerIdx>> pass;
  pass.reserve(started.size());
  for (ContainerIdx idx : started) pass.emplace_back(by_container_.at(idx).depth, idx);
  while (!pass.empty()) {
    sort_by_depth(pass);
    for (const auto& entry : std::exchange(pass, {})) {
      const ContainerIdx idx = entry.second;
      if (recorded.contains(idx)) continue;
      auto slot = by_container_.find(idx);
      if (slot == by_container_.end()) QUOM_PANIC("a started container should have a calculator");
      if (!slot->second.depth) {
        if (std::optional<uint16_t> known = arena.get_depth(idx)) {
          slot->second.depth = known;
          pass.emplace_back(known, idx);
          continue;
        }
      }
      std::optional<ContainerID> id = arena.idx_to_id(idx);
      if (!id) QUOM_PANIC("a started container should be in the arena");
      const bool revived = created.take(*id);
      CalcDiffOutput out =
          QUOM_TRY(slot->second.calculator.calculate_diff(idx, oplog, info, on_child));
      slot->second.calculator.finish_this_round();
      if (!is_empty_diff(out.diff) || revived) {
        recorded.insert(idx);
        push_record(result.diffs, idx, revived, std::move(out));
      }
    }
  }

  // Children brought in by a parent that have no ops of their own in the replay.
  for (const ContainerID& id : created.drain()) {
    const ContainerIdx idx = arena.register_container(id);
    if (!recorded.insert(idx).second) continue;
    result.diffs.push_back(InternalContainerDiff{.idx = idx,
                                                 .revived = true,
                                                 .diff = DiffVariant(),
                                                 .mode = DiffMode::kCheckout,
                                                 .kept_change = std::nullopt});
  }
  if (kept_texts_ != nullptr && from_vv <= to_vv) {
    keep_text_trackers(oplog, started, replay.replay_base_vv, to_vv, to_frontiers);
  }
  return result;
}

}  // namespace quom
