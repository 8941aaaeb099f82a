#include "quom-internal/diff_calc/movable_list_diff_calculator.h"

#include <utility>
#include <vector>

#include "quom-internal/container/richtext/fugue_span.h"
#include "quom-internal/diff_calc/replay_from_empty.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/oplog/replay_base.h"

namespace quom {
namespace {

QuomError movable_list_corrupt() {
  return QuomError::DecodeDataCorruptionError{};
}

// The source id a move gives the rope when its element's position is not looked up. It only
// becomes the real id of placeholder content the move deletes, which no diff of the same
// calculation brings back: one that runs backwards over the move rebuilds the tracker.
constexpr ID kNoSourceId{richtext::kUnknownPeer, 0};

bool records_as_replayed(DiffMode mode) {
  return mode == DiffMode::kImportGreaterUpdates || mode == DiffMode::kLinear;
}

// The movable-list history cache, built when missing. REQUIRES: the cache's lock is held.
const MovableListHistoryCache& movable_lists(ContainerHistoryCache& cache) {
  if (cache.ensure_checkout()) cache.init_cache_by_visit_all_change_slow(true, false);
  return cache.checkout()->movable_list;
}

// Whether the history cache can answer for the element: it holds the element's value at the
// shallow root, or the history holds the element's insert in this list. The cache stops the
// process on an element it cannot find, and a received snapshot's history is not checked for
// moves and sets of elements it never inserted.
bool element_known(const MovableListHistoryCache& lists, const HistoryChangeSource& changes,
                   ContainerIdx list, const IdLp& elem) {
  MovableListSetDeltaEntry probe{elem, IdLp{0, 0}, HistoryEntryFromOp{}};
  for (auto it = lists.sets().lower_bound(probe); it != lists.sets().end() && it->element == elem;
       ++it) {
    if (std::holds_alternative<HistoryEntryFromShallowRoot<QuomValue>>(it->source)) return true;
  }
  const std::optional<ID> id = idlp_to_id(changes, elem);
  if (!id) return false;
  const std::optional<StoredChange> change = changes.get_change(*id);
  if (!change) return false;
  const Op* op = op_with_counter(**change, id->counter);
  if (op == nullptr || op->container != list) return false;
  const InnerListOp* content = op->content.as_list();
  return content != nullptr && content->get_if<InnerListOp::Insert>() != nullptr;
}

// The ids of the slice's units. Out of line: g++ 12 takes a small vector filled in a loop and
// then moved for one that reads past its inline storage (-Wstringop-overread).
[[gnu::noinline]] IdFullList unit_ids(const SliceWithId& slice) {
  IdFullList ids;
  for (size_t k = 0; k < slice.len(); ++k) {
    ids.ids.push_back(IdFull{slice.id.peer, slice.id.lamport + static_cast<Lamport>(k),
                             slice.id.counter + static_cast<Counter>(k)});
  }
  return ids;
}

class MovableListRebuildVisitor : public RebuildOpVisitor {
 public:
  MovableListRebuildVisitor(ListTracker& tracker, PositionElements& moves, const OpLog& oplog)
      : tracker_(tracker), moves_(moves), oplog_(oplog) {}

  Result<void, QuomError> visit(const VersionVector& vv, const RichOp& op) override {
    tracker_.sequence()._checkout(vv, false);
    return MovableListDiffCalculator::apply_op_to_tracker(tracker_, moves_, oplog_, op, true);
  }

 private:
  ListTracker& tracker_;
  PositionElements& moves_;
  const OpLog& oplog_;
};

}  // namespace

void MovableListDiffCalculator::start_tracking(const OpLog& oplog, const VersionVector& vv,
                                               DiffMode mode) {
  list_->start_tracking(oplog, vv, mode);
  inner_->mode = mode;
}

Result<void, QuomError> MovableListDiffCalculator::apply_change(const OpLog& oplog,
                                                                const RichOp& op,
                                                                const VersionVector* vv) {
  QUOM_TRY(record_element_change(op));
  ListTracker& tracker = list_->list_tracker();
  if (vv != nullptr) tracker.sequence()._checkout(*vv, false);
  return apply_op_to_tracker(tracker, inner_->position_elements, oplog, op,
                             inner_->mode == DiffMode::kCheckout);
}

Result<void, QuomError> MovableListDiffCalculator::record_element_change(const RichOp& rich) {
  const Op& raw = rich.raw_op();
  const InnerListOp* list = raw.content.as_list();
  if (list == nullptr) QUOM_PANIC("a movable list diff calculator takes only list ops");
  const PeerID peer = rich.peer();
  const auto lamport = static_cast<Lamport>(rich.lamport() + rich.start());
  auto& changes = inner_->element_changes;
  if (const auto* insert = list->get_if<InnerListOp::Insert>()) {
    const std::span<const QuomValue> values = insert->slice.values();
    for (size_t k = rich.start(); k < rich.end(); ++k) {
      const auto unit = static_cast<Lamport>(lamport + (k - rich.start()));
      const std::optional<CompactIdLp> elem = CompactIdLp::try_new(peer, unit);
      if (!elem) return err(movable_list_corrupt());
      changes.insert_or_assign(*elem,
                               ElementDelta{IdLp{peer, unit}, values[k], true, IdLp{peer, unit}});
    }
    return {};
  }
  const IdLp id{peer, lamport};
  if (const auto* move = list->get_if<InnerListOp::Move>()) {
    const std::optional<CompactIdLp> elem =
        CompactIdLp::try_new(move->elem_id.peer, move->elem_id.lamport);
    if (!elem) return err(movable_list_corrupt());
    auto [it, created] = changes.try_emplace(*elem, ElementDelta{id, QuomValue(), false, {}});
    if (!created && !(it->second.pos && *it->second.pos > id)) it->second.pos = id;
    return {};
  }
  if (const auto* set = list->get_if<InnerListOp::Set>()) {
    const std::optional<CompactIdLp> elem =
        CompactIdLp::try_new(set->elem_id.peer, set->elem_id.lamport);
    if (!elem) return err(movable_list_corrupt());
    auto [it, created] = changes.try_emplace(*elem, ElementDelta{{}, set->value, true, id});
    if (!created && !(it->second.value_id && *it->second.value_id > id)) {
      it->second.value_id = id;
      it->second.value = set->value;
    }
    return {};
  }
  if (list->get_if<DeleteSpanWithId>() != nullptr) return {};
  QUOM_PANIC("a movable list diff calculator takes only inserts, deletes, moves and sets");
}

Result<void, QuomError> MovableListDiffCalculator::apply_op_to_tracker(ListTracker& tracker,
                                                                       PositionElements& moves,
                                                                       const OpLog& oplog,
                                                                       const RichOp& rich,
                                                                       bool exact) {
  const InnerListOp* list = rich.raw_op().content.as_list();
  if (list == nullptr) QUOM_PANIC("a movable list tracker takes only list ops");
  if (list->get_if<InnerListOp::Set>() != nullptr) return {};
  const auto* move = list->get_if<InnerListOp::Move>();
  if (move == nullptr) {
    Result<void, richtext::TrackerFailure> r = tracker.apply_op(rich);
    if (!r.ok()) return err(tracker_failure_error(r.error()));
    return {};
  }

  const PeerID peer = rich.peer();
  const auto counter = static_cast<Counter>(rich.raw_op().counter + rich.start());
  const auto lamport = static_cast<Lamport>(rich.lamport() + rich.start());
  moves[ID{peer, counter}] = move->elem_id;
  richtext::Tracker& sequence = tracker.sequence();
  if (sequence.current_vv().get(peer) > counter) return {};  // visible already
  ID source = kNoSourceId;
  // A move integrated before is only shown again: its source needs no lookup.
  if (exact && sequence.applied_vv().get(peer) <= counter) {
    auto cache = oplog.history_cache().lock();
    const MovableListHistoryCache& lists = movable_lists(*cache);
    if (!element_known(lists, cache->changes(), rich.raw_op().container, move->elem_id)) {
      return err(movable_list_corrupt());
    }
    // "moved element should have a visible source position": received history may lack it.
    std::optional<IdFull> pos =
        lists.last_pos(move->elem_id, sequence.current_vv(), kNoLamportBound, cache->changes());
    if (!pos) return err(movable_list_corrupt());
    source = pos->id();
  }
  Result<void, richtext::TrackerFailure> r =
      sequence.move_item(IdFull{peer, lamport, counter}, source, move->from, move->to);
  if (!r.ok()) return err(tracker_failure_error(r.error()));
  return {};
}

Result<void, QuomError> MovableListDiffCalculator::rebuild_full_tracker(ContainerIdx idx,
                                                                        const OpLog& oplog,
                                                                        const VersionVector& vv) {
  ListTracker tracker;
  PositionElements moves;
  MovableListRebuildVisitor visitor(tracker, moves, oplog);
  QUOM_TRY(replay_container_ops_from_empty(idx, oplog, vv, visitor));
  list_->replace_tracker(std::move(tracker));
  inner_->position_elements = std::move(moves);
  return {};
}

Result<CalcDiffOutput, QuomError> MovableListDiffCalculator::calculate_diff(
    ContainerIdx idx, const OpLog& oplog, const DiffCalcVersionInfo& info,
    const OnChildContainer& on_child) {
  if (diff_runs_backwards(info.from_vv, info.to_vv) || info.replay_base_vv != info.from_vv ||
      list_->below_from()) {
    QUOM_TRY(rebuild_full_tracker(idx, oplog, oplog::merged_vv(info.from_vv, info.to_vv)));
  }
  const ListRawDelta items = QUOM_TRY(ListDiffCalculator::list_delta_of(
      list_->list_tracker(), idx, oplog, info.from_vv, info.to_vv, on_child));

  const DiffMode mode = inner_->mode;
  const bool from_history = !records_as_replayed(mode);
  MovableListInnerDelta out;
  if (from_history) {
    for (const auto& [elem, unused] : inner_->element_changes) out.elements.try_emplace(elem);
  } else {
    out.elements = std::exchange(inner_->element_changes, {});
  }
  const ImVersionVector& shallow = oplog.dag().shallow_root_vv();
  for (const ListRawDelta::Item& item : items.vec()) {
    if (const auto* retain = item.as_retain()) {
      out.list.push(Delta<IdFullList>::Item::Retain{retain->retain});
    } else if (const auto* del = item.as_delete()) {
      out.list.push(Delta<IdFullList>::Item::Delete{del->delete_len});
    } else {
      const SliceWithId& slice = item.as_insert()->insert;
      out.list.push(Delta<IdFullList>::Item::Insert{unit_ids(slice)});
      if (!from_history) continue;
      for (size_t k = 0; k < slice.len(); ++k) {
        const IdFull unit{slice.id.peer, slice.id.lamport + static_cast<Lamport>(k),
                          slice.id.counter + static_cast<Counter>(k)};
        std::optional<CompactIdLp> elem;
        if (auto moved = inner_->position_elements.find(unit.id());
            moved != inner_->position_elements.end()) {
          elem = CompactIdLp::try_new(moved->second.peer, moved->second.lamport);
        } else if (slice.elem_id) {
          elem = slice.elem_id;
        } else if (unit.counter < shallow.get(unit.peer).value_or(0)) {
          continue;  // a dead item of the shallow root: no element stands on it
        } else {
          elem = CompactIdLp::try_new(unit.peer, unit.lamport);
        }
        if (!elem) return err(movable_list_corrupt());
        out.elements.try_emplace(*elem);
      }
    }
  }
  if (from_history) QUOM_TRY(elements_from_history(idx, oplog, info, on_child, out.elements));
  return CalcDiffOutput{std::move(out), mode};
}

Result<void, QuomError> MovableListDiffCalculator::elements_from_history(
    ContainerIdx idx, const OpLog& oplog, const DiffCalcVersionInfo& info,
    const OnChildContainer& on_child,
    std::unordered_map<CompactIdLp, ElementDelta>& elements) const {
  std::vector<ContainerID> children;
  {
    auto cache = oplog.history_cache().lock();
    const MovableListHistoryCache& lists = movable_lists(*cache);
    const HistoryChangeSource& changes = cache->changes();
    for (auto it = elements.begin(); it != elements.end();) {
      const IdLp elem = it->first.to_idlp();
      if (!element_known(lists, changes, idx, elem)) return err(movable_list_corrupt());
      const std::optional<IdFull> pos_to =
          lists.last_pos(elem, info.to_vv, kNoLamportBound, changes);
      if (!pos_to) {
        it = elements.erase(it);
        continue;
      }
      std::optional<MovableListValueAt> value_to =
          lists.last_value(elem, info.to_vv, kNoLamportBound, changes);
      if (!value_to) return err(movable_list_corrupt());
      const bool existed = lists.last_pos(elem, info.from_vv, kNoLamportBound, changes).has_value();
      const std::optional<MovableListValueAt> value_from =
          lists.last_value(elem, info.from_vv, kNoLamportBound, changes);
      const bool updated = !value_from || value_from->value != value_to->value;
      if (!existed && !value_from) {
        if (const ContainerID* child = value_to->value.get_if<ContainerID>()) {
          children.push_back(*child);
        }
      }
      it->second =
          ElementDelta{pos_to->idlp(), std::move(value_to->value), updated, value_to->set_by};
      ++it;
    }
  }
  for (const ContainerID& child : children) on_child(child);
  return {};
}

}  // namespace quom
