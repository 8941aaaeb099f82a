// The op log's side of importing remote changes: the preflight, trimming what is already held,
// and parking changes whose dependency is missing until an op that covers it lands.
#include <utility>

#include <fmt/format.h>

#include "base/panic.h"
#include "quom-internal/oplog/oplog.h"

namespace quom {
namespace {

// Whether applying `change` may fail after the op log has changed. A detached document only
// checks movable-list moves and sets (their elements are checked before the commit); an attached
// one also computes a diff, which can fail for every sequence or tree kind.
bool ops_need_checkpoint(const Change& change, bool detached) {
  for (const Op& op : change.ops) {
    const ContainerType::Kind kind = op.container.get_type().kind;
    if (detached) {
      if (kind != ContainerType::Kind::MovableList) continue;
      const InnerListOp* list = op.content.as_list();
      if (list != nullptr && (list->get_if<InnerListOp::Move>() != nullptr ||
                              list->get_if<InnerListOp::Set>() != nullptr)) {
        return true;
      }
    } else if (kind == ContainerType::Kind::List || kind == ContainerType::Kind::Text ||
               kind == ContainerType::Kind::Tree || kind == ContainerType::Kind::MovableList) {
      return true;
    }
  }
  return false;
}

// Whether `change` is its peer's first or names the op before it of its peer among its deps,
// which is what a change that follows its peer nearly always does.
bool names_the_op_before(const Change& change) {
  if (change.id.counter <= 0) return true;
  const ID previous{change.id.peer, change.id.counter - 1};
  for (const ID& dep : change.deps) {
    if (dep == previous) return true;
  }
  return false;
}

}  // namespace

Result<ImportPreflight, QuomError> OpLog::preflight_import_changes(
    const std::vector<Change>& changes, bool detached) const {
  ImportPreflight out;
  for (const Change& c : changes) {
    if (dag_->vv().get(c.id.peer) >= c.ctr_end()) continue;
    if (QUOM_TRY(dag_->try_import_deps_before_shallow_root(c.deps))) {
      out.depends_before_shallow_root = true;
      continue;
    }
    if (!out.needs_checkpoint && ops_need_checkpoint(c, detached)) out.needs_checkpoint = true;
    if (QUOM_TRY(dag_->try_get_change_lamport_from_deps(c.deps))) {
      out.any_applicable = true;
      // Refused before anything changes; a change starting in the known part is trimmed to
      // follow it.
      if (c.id.counter >= dag_->vv().get(c.id.peer)) {
        if (std::optional<QuomError> refused = QUOM_TRY(check_follows_its_peer(c))) {
          return err(std::move(*refused));
        }
      }
    } else if (!out.needs_checkpoint && !names_the_op_before(c)) {
      // Checked only once its deps land, possibly after other changes of this import did.
      out.needs_checkpoint = true;
    }
  }
  if (out.any_applicable && !out.needs_checkpoint) {
    // The import may release parked changes, which are applied under the same checkpoint.
    for (const auto& [peer, slots] : pending_changes_.changes) {
      for (const auto& [counter, slot] : slots) {
        for (const PendingChange& p : slot) {
          if (ops_need_checkpoint(p.change, detached)) {
            out.needs_checkpoint = true;
            return out;
          }
        }
      }
    }
  }
  return out;
}

std::optional<Change> OpLog::trim_the_known_part_of_change(Change change) const {
  const PeerID peer = change.id.peer;
  if (!dag_->vv().contains(peer)) return change;
  const Counter known = dag_->vv().get(peer);
  if (change.id.counter >= known) return change;
  if (change.ops.empty() || known >= change.ctr_end()) return std::nullopt;
  Change rest = change.slice(static_cast<size_t>(known - change.id.counter), change.atom_len());
  // The rest follows the op we hold before it: a damaged sender's times for the part we already
  // have would break the peer's run of Lamport times in the graph.
  if (Result<std::optional<Lamport>, QuomError> before = dag_->try_get_lamport(ID{peer, known - 1});
      before.ok() && *before) {
    rest.lamport = **before + 1;
  }
  return rest;
}

void OpLog::push_pending_change(PeerID peer, Counter counter, PendingChange change) {
  const ID key{peer, counter};
  if (import_rollback_) import_rollback_->pending.record_push(pending_changes_, key);
  pending_changes_.changes[peer][counter].push_back(std::move(change));
}

Result<void, QuomError> OpLog::try_apply_pending(std::vector<ID> landed, VersionRange& success,
                                                 std::vector<DroppedChange>& dropped) {
  while (!landed.empty()) {
    const ID id = landed.back();
    landed.pop_back();
    auto peer = pending_changes_.changes.find(id.peer);
    if (peer == pending_changes_.changes.end()) continue;
    if (id.counter < 0) QUOM_PANIC("range start is greater than range end in BTreeMap");

    // Every slot waiting on an op of the peer at or below the landed one is now unblocked.
    PendingChanges::Slots& slots = peer->second;
    auto first = slots.lower_bound(0);
    auto last = slots.upper_bound(id.counter);
    std::vector<std::pair<Counter, std::vector<PendingChange>>> taken;
    for (auto it = first; it != last; ++it) taken.emplace_back(it->first, std::move(it->second));
    slots.erase(first, last);
    if (import_rollback_) {
      for (const auto& [counter, slot] : taken) {
        import_rollback_->pending.record_take(ID{id.peer, counter}, slot);
      }
    }
    if (slots.empty()) pending_changes_.changes.erase(peer);

    for (auto& [counter, slot] : taken) {
      for (PendingChange& p : slot) {
        const pending_changes::RemoteChangeApplyState state =
            pending_changes::remote_change_apply_state(dag_->vv(), p.change);
        if (std::holds_alternative<pending_changes::Ready>(state)) {
          const ID last = p.change.id_last();
          // A change refused by its own content is dropped: it must not hold back the import
          // that released it.
          if (QUOM_TRY(apply_change_from_remote(std::move(p), success, &dropped))) {
            landed.push_back(last);
          }
        } else if (const auto* waiting = std::get_if<pending_changes::WaitingFor>(&state)) {
          push_pending_change(waiting->dep.peer, waiting->dep.counter, std::move(p));
        }
      }
    }
  }
  return {};
}

Result<bool, QuomError> OpLog::apply_change_from_remote(PendingChange pending,
                                                        VersionRange& success,
                                                        std::vector<DroppedChange>* dropped) {
  Change& change = pending.change;
  // Timed by its dependencies alone, as a change that lands at once is: a Lamport time that the
  // sender wrote would disagree with the history the change now joins.
  std::optional<Lamport> lamport = QUOM_TRY(dag_->try_get_change_lamport_from_deps(change.deps));
  // Parking refuses changes that depend on trimmed history, so this means a corrupt graph.
  if (!lamport)
    return err(QuomError::DecodeError{"a released change has deps outside the history"});
  change.lamport = *lamport;
  std::optional<Change> trimmed = trim_the_known_part_of_change(std::move(change));
  if (!trimmed) return true;
  const IdSpan span = trimmed->id_span();
  std::optional<QuomError> refused = QUOM_TRY(check_follows_its_peer(*trimmed));
  if (!refused && dropped != nullptr && import_rollback_) {
    refused = QUOM_TRY(check_elem_refs_before_insert(*trimmed));
  }
  if (refused) {
    if (dropped == nullptr) return err(std::move(*refused));
    dropped->push_back(DroppedChange{span, std::move(*refused)});
    return false;
  }
  widen_version_range(success, span.peer, span.counter.start, span.counter.end);
  insert_new_change(std::move(*trimmed), /*from_txn=*/false);
  return true;
}

Result<std::optional<QuomError>, QuomError> OpLog::check_follows_its_peer(
    const Change& change) const {
  if (names_the_op_before(change)) return std::optional<QuomError>();
  const ID previous{change.id.peer, change.id.counter - 1};
  // Without the op before it among its deps, the change must still have seen it through them.
  std::optional<VersionVector> seen = QUOM_TRY(dag_->try_frontiers_to_vv(change.deps));
  if (seen && seen->get(change.id.peer) >= change.id.counter) return std::optional<QuomError>();
  return std::optional(QuomError(QuomError::DecodeError{
      fmt::format("Invalid change {}: its deps do not include {}, the op before it of its peer",
                  to_string(change.id), to_string(previous))}));
}

}  // namespace quom
