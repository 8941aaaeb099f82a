#include "quom-internal/encoding/apply_decoded_changes.h"

#include <algorithm>
#include <utility>

#include "quom-internal/op/counter_math.h"

namespace quom {

Result<ApplyDecodedChangesResult, QuomError> apply_decoded_changes_to_oplog(
    OpLog& oplog, std::vector<Change> changes) {
  ApplyDecodedChangesResult out;
  // The changes that landed matter only to changes parked before this import.
  const bool parked_before = !oplog.pending_changes().empty();
  std::vector<ID> landed;
  std::vector<Change> candidates;
  bool outdated = false;

  for (Change& c : changes) {
    if (oplog.dag().vv().get(c.id.peer) >= c.ctr_end()) continue;
    if (QUOM_TRY(oplog.dag().try_import_deps_before_shallow_root(c.deps))) {
      outdated = true;
      continue;
    }
    if (parked_before) landed.push_back(c.id_last());
    std::optional<Lamport> lamport = QUOM_TRY(oplog.dag().try_get_change_lamport_from_deps(c.deps));
    if (!lamport) {
      candidates.push_back(std::move(c));
      continue;
    }
    c.lamport = *lamport;
    // A change that starts past what is known goes in as it is; an overlap is trimmed first.
    std::optional<Change> trimmed;
    Change* fresh = &c;
    if (c.id.counter < oplog.dag().vv().get(c.id.peer)) {
      trimmed = oplog.trim_the_known_part_of_change(std::move(c));
      if (!trimmed) continue;
      fresh = &*trimmed;
    }
    if (std::optional<QuomError> refused = QUOM_TRY(oplog.check_follows_its_peer(*fresh))) {
      return err(std::move(*refused));
    }
    const IdSpan span = fresh->id_span();
    widen_version_range(out.status.applied, span.peer, span.counter.start, span.counter.end);
    oplog.insert_new_change(std::move(*fresh), /*from_txn=*/false);
  }
  QUOM_TRY(oplog.try_apply_pending(std::move(landed), out.status.applied, out.status.dropped));

  std::vector<ID> released;
  std::vector<IdSpan> parked;
  for (Change& c : candidates) {
    const pending_changes::RemoteChangeApplyState state =
        pending_changes::remote_change_apply_state(oplog.dag().vv(), c);
    if (std::holds_alternative<pending_changes::Ready>(state)) {
      released.push_back(c.id_last());
      QUOM_TRY(oplog.apply_change_from_remote(PendingChange{std::move(c)}, out.status.applied));
    } else if (const auto* waiting = std::get_if<pending_changes::WaitingFor>(&state)) {
      parked.push_back(c.id_span());
      oplog.push_pending_change(waiting->dep.peer, waiting->dep.counter,
                                PendingChange{std::move(c)});
    }
  }
  if (!released.empty()) {
    QUOM_TRY(oplog.try_apply_pending(std::move(released), out.status.applied, out.status.dropped));
  }

  // What is still missing of the parked spans now that everything applicable has landed.
  VersionRange pending;
  for (IdSpan span : parked) {
    const Counter known = oplog.dag().vv().get(span.peer);
    if (span.counter.end <= span.counter.start) {
      span.counter.end = saturating_counter_add(span.counter.start, 1);
    }
    if (span.counter.end <= known) continue;
    span.counter.start = std::max(span.counter.start, known);
    widen_version_range(pending, span.peer, span.counter.start, span.counter.end);
  }
  if (!pending.empty()) out.status.pending = std::move(pending);
  out.depends_on_outdated = outdated;
  return out;
}

}  // namespace quom
