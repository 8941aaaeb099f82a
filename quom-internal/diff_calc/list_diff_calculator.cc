#include "quom-internal/diff_calc/list_diff_calculator.h"

#include <utility>
#include <vector>

#include "quom-internal/diff_calc/list_unknown.h"
#include "quom-internal/diff_calc/replay_from_empty.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/oplog/replay_base.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {
namespace {

using richtext::CrdtRopeDelta;

class ListRebuildVisitor : public RebuildOpVisitor {
 public:
  explicit ListRebuildVisitor(ListTracker& tracker) : tracker_(tracker) {}

  Result<void, QuomError> visit(const VersionVector& vv, const RichOp& op) override {
    tracker_.sequence()._checkout(vv, false);
    Result<void, richtext::TrackerFailure> r = tracker_.apply_op(op);
    if (!r.ok()) return err(tracker_failure_error(r.error()));
    return {};
  }

 private:
  ListTracker& tracker_;
};

}  // namespace

bool diff_runs_backwards(const VersionVector& from, const VersionVector& to) {
  for (const auto& [peer, counter] : from) {
    if (counter > to.get(peer)) return true;
  }
  return false;
}

QuomError tracker_failure_error(richtext::TrackerFailure) {
  // The tracker refuses only positions, lengths and move sources of received ops.
  return QuomError::DecodeDataCorruptionError{};
}

void ListDiffCalculator::start_tracking(const OpLog&, const VersionVector& vv, DiffMode) {
  below_from_ = false;
  if (vv < placeholder_vv_ || list_tracker_->sequence().applied_vv() < vv) {
    list_tracker_->reset();
    placeholder_vv_ = vv;
  }
  list_tracker_->sequence()._checkout(vv, false);
}

Result<void, QuomError> ListDiffCalculator::apply_change(const OpLog&, const RichOp& op,
                                                         const VersionVector* vv) {
  if (vv != nullptr) list_tracker_->sequence()._checkout(*vv, false);
  Result<void, richtext::TrackerFailure> r = list_tracker_->apply_op(op);
  if (!r.ok()) return err(tracker_failure_error(r.error()));
  return {};
}

Result<CalcDiffOutput, QuomError> ListDiffCalculator::calculate_diff(
    ContainerIdx idx, const OpLog& oplog, const DiffCalcVersionInfo& info,
    const OnChildContainer& on_child) {
  const bool behind = diff_runs_backwards(info.from_vv, info.to_vv);
  bool rebuild = behind;
  if (!info.replay_base_is_critical || !oplog.dag().shallow_root_vv().empty()) {
    rebuild = behind || info.replay_base_vv != info.from_vv || below_from_;
  }
  if (rebuild) {
    replace_tracker(
        QUOM_TRY(build_full_tracker(idx, oplog, oplog::merged_vv(info.from_vv, info.to_vv))));
  }
  ListRawDelta delta =
      QUOM_TRY(list_delta_of(*list_tracker_, idx, oplog, info.from_vv, info.to_vv, on_child));
  return CalcDiffOutput{std::move(delta), DiffMode::kCheckout};
}

Result<ListTracker, QuomError> ListDiffCalculator::build_full_tracker(ContainerIdx idx,
                                                                      const OpLog& oplog,
                                                                      const VersionVector& vv) {
  ListTracker tracker;
  ListRebuildVisitor visitor(tracker);
  QUOM_TRY(replay_container_ops_from_empty(idx, oplog, vv, visitor));
  return tracker;
}

Result<ListRawDelta, QuomError> ListDiffCalculator::list_delta_of(
    ListTracker& tracker, ContainerIdx idx, const OpLog& oplog, const VersionVector& from,
    const VersionVector& to, const OnChildContainer& on_child) {
  std::vector<CrdtRopeDelta> steps;
  {
    richtext::CrdtRopeDiff diff = tracker.sequence().diff(from, to);
    while (std::optional<CrdtRopeDelta> step = diff.next()) steps.push_back(std::move(*step));
  }
  ListUnknownContent unknown(idx, oplog, on_child);
  ListRawDelta delta;
  for (const CrdtRopeDelta& step : steps) {
    if (const auto* retain = std::get_if<CrdtRopeDelta::Retain>(&step.value)) {
      if (retain->len > 0) delta.push(ListRawDelta::Item::Retain{retain->len});
      continue;
    }
    if (const auto* del = std::get_if<CrdtRopeDelta::Delete>(&step.value)) {
      if (del->len > 0) delta.push(ListRawDelta::Item::Delete{del->len});
      continue;
    }
    const auto& insert = std::get<CrdtRopeDelta::Insert>(step.value);
    Result<void, QuomError> done = std::visit(
        Overloaded{
            [&](const richtext::ChunkText& text) -> Result<void, QuomError> {
              if (!insert.lamport) QUOM_PANIC("a list tracker's inserted values have no Lamport");
              tracker.for_each_value_in(
                  text.start, text.end, [&](const ValueSlice& part, uint32_t offset) {
                    for (const QuomValue& v : part.values()) {
                      if (const ContainerID* child = v.get_if<ContainerID>()) on_child(*child);
                    }
                    const IdFull id{insert.id.peer, *insert.lamport + offset,
                                    insert.id.counter + static_cast<Counter>(offset)};
                    delta.push(ListRawDelta::Item::Insert{SliceWithId{part, std::nullopt, id}});
                  });
              return {};
            },
            [&](const richtext::ChunkUnknown& u) {
              return unknown.handle_unknown(insert.id.peer, insert.id.counter, u.len, delta);
            },
            [&](const richtext::ChunkMoveAnchor&) {
              return unknown.handle_unknown(insert.id.peer, insert.id.counter, 1, delta);
            },
            [](const richtext::ChunkStyleAnchor&) -> Result<void, QuomError> {
              QUOM_PANIC("a list tracker holds no style anchors");
            },
        },
        insert.chunk.value());
    QUOM_TRY(std::move(done));
  }
  return delta;
}

}  // namespace quom
