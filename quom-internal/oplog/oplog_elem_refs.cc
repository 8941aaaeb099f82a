// The check, before an import commits, that every movable-list move or set it inserted names an
// element of its own op's causal history. A remote peer could otherwise name an element it never
// saw, and replicas that do and do not hold that element would disagree about the list. Beside
// it, the check that every container the inserted ops act on was created by the op its id names.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quom-internal/oplog/oplog.h"

namespace quom {
namespace {

// The op that created a movable-list element, as the change store holds it.
struct ResolvedElem {
  ID id;                   // the atom of the creating op that stands for the element
  ContainerIdx container;  // of the creating op
  bool is_list_insert = false;
};

// The stored op whose atom has the element's peer and lamport; none when no stored change of the
// peer covers that lamport.
std::optional<ResolvedElem> resolve_elem(const ChangeStore& store, const IdLp& elem) {
  std::optional<BlockChangeRef> change = store.get_change_by_lamport_lte(elem.peer, elem.lamport);
  if (!change) return std::nullopt;
  std::optional<ID> id = (*change)->id_at_lamport(elem.lamport);
  if (!id) return std::nullopt;
  std::optional<BlockOpRef> op = change->get_op_with_counter(id->counter);
  if (!op) return std::nullopt;
  const InnerListOp* list = op->op().content.as_list();
  return ResolvedElem{*id, op->op().container,
                      list != nullptr && list->get_if<InnerListOp::Insert>() != nullptr};
}

QuomError not_in_causal_history(const ID& op, const IdLp& elem) {
  return QuomError::DecodeError{fmt::format(
      "Movable list op {} targets element {}, which is not in the list's causal history",
      to_string(op), debug_string(elem))};
}

// Each element's creator as looked up once per check.
using ElemResolveCache = std::unordered_map<IdLp, std::optional<ResolvedElem>>;

// The element tables of the movable lists in the shallow-root state, each read at most once per
// check: many ops on one list decode its state once.
class ShallowElemTables {
 public:
  explicit ShallowElemTables(const OpLog& oplog) : oplog_(oplog) {}

  // Whether the shallow-root state of `container` is a movable list holding `elem`. A stored
  // state that cannot be decoded is an error: nothing it may hold can be trusted.
  Result<bool, QuomError> holds(ContainerIdx container, const IdLp& elem, const ID& op) {
    auto it = tables_.find(container);
    if (it == tables_.end()) {
      std::optional<std::unordered_set<IdLp>> table = QUOM_TRY(read_table(container, op));
      it = tables_.emplace(container, std::move(table)).first;
    }
    return it->second.has_value() && it->second->contains(elem);
  }

 private:
  // None when the state holds no movable list for the container.
  Result<std::optional<std::unordered_set<IdLp>>, QuomError> read_table(ContainerIdx container,
                                                                        const ID& op) {
    using Table = std::optional<std::unordered_set<IdLp>>;
    auto cache = oplog_.history_cache().lock();
    const SharedShallowRootStore& root = cache->shallow_root_state();
    if (!root) return Table();
    auto store = root->lock();
    std::optional<Result<ShallowContainerState, QuomError>> decoded =
        store->decode_state(container);
    if (!decoded) return Table();
    if (!decoded->ok()) {
      std::optional<ContainerID> id = oplog_.arena().idx_to_id(container);
      return err(QuomError::DecodeError{fmt::format(
          "Movable list op {} cannot be checked: the shallow root state of {} does not decode: {}",
          to_string(op), id ? to_string(*id) : debug_string(container),
          to_string(decoded->error()))});
    }
    const auto* list = std::get_if<ShallowMovableListState>(&decoded->value());
    if (list == nullptr) return Table();
    std::unordered_set<IdLp> table;
    table.reserve(list->elements.size());
    for (const ShallowMovableListElement& e : list->elements) table.insert(e.elem);
    return Table(std::move(table));
  }

  const OpLog& oplog_;
  std::unordered_map<ContainerIdx, std::optional<std::unordered_set<IdLp>>> tables_;
};

// The element a movable-list move or set names; none for any other op.
std::optional<IdLp> named_elem(const Op& op) {
  const InnerListOp* list = op.content.as_list();
  if (list == nullptr) return std::nullopt;
  if (const auto* move = list->get_if<InnerListOp::Move>()) return move->elem_id;
  if (const auto* set = list->get_if<InnerListOp::Set>()) return set->elem_id;
  return std::nullopt;
}

// Checks one reference: the element must have been created by a list insert of the same
// container, before the op, and within the op's history, which `history_counter(peer)` gives
// (the counter up to which the op's change saw the peer's ops). The error value refuses the op;
// the outer error is a failed lookup.
template <class HistoryCounter>
Result<std::optional<QuomError>, QuomError> check_elem_ref(const OpLog& oplog,
                                                           const MovableListElemRef& r,
                                                           ElemResolveCache& resolved,
                                                           ShallowElemTables& shallow,
                                                           HistoryCounter&& history_counter) {
  using Refusal = std::optional<QuomError>;
  const ID op{r.op_peer, r.op_counter};
  const IdLp& e = r.elem;
  auto found = resolved.find(e);
  if (found == resolved.end())
    found = resolved.emplace(e, resolve_elem(oplog.change_store(), e)).first;

  if (!found->second) {
    if (std::optional<QuomError> corrupt = oplog.change_store().corrupt_block_error()) {
      return err(std::move(*corrupt));
    }
    // Elements created before the shallow root are known only from its stored state.
    const bool held = e.lamport < r.op_lamport && oplog.dag().is_shallow() &&
                      QUOM_TRY(shallow.holds(r.container, e, op));
    return held ? Refusal() : Refusal(not_in_causal_history(op, e));
  }

  const ResolvedElem& creator = *found->second;
  if (e.lamport >= r.op_lamport || !creator.is_list_insert || creator.container != r.container) {
    return Refusal(not_in_causal_history(op, e));
  }
  if (e.peer == r.op_peer && creator.id.counter < r.op_counter) return Refusal();
  const Counter seen = QUOM_TRY(history_counter(e.peer));
  if (seen <= creator.id.counter) return Refusal(not_in_causal_history(op, e));
  return Refusal();
}

}  // namespace

Result<void, QuomError> OpLog::validate_movable_list_elem_refs_in_import_scope() {
  if (!import_rollback_) return {};
  const std::vector<MovableListElemRef> refs =
      std::exchange(import_rollback_->movable_list_refs, {});
  ElemResolveCache resolved;
  ShallowElemTables shallow(*this);

  for (const MovableListElemRef& r : refs) {
    const ID op{r.op_peer, r.op_counter};
    auto history_counter = [&](PeerID peer) -> Result<Counter, QuomError> {
      std::optional<AppDagNode> node = QUOM_TRY(dag_->try_get(op));
      if (!node) return Counter{0};
      const ImVersionVector deps_vv = QUOM_TRY(dag_->try_ensure_vv_for(*node));
      return deps_vv.get(peer).value_or(0);
    };
    if (std::optional<QuomError> refused =
            QUOM_TRY(check_elem_ref(*this, r, resolved, shallow, history_counter))) {
      return err(std::move(*refused));
    }
  }
  return {};
}

Result<void, QuomError> OpLog::validate_op_containers_in_import_scope() {
  if (!import_rollback_) return {};
  std::vector<ContainerIdx> touched = std::exchange(import_rollback_->op_containers, {});
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  for (const ContainerIdx idx : touched) {
    const std::optional<ContainerID> id = arena_.idx_to_id(idx);
    if (!id || id->is_root()) continue;
    const ContainerID::Normal& n = *id->as_normal();
    if (dag_->is_shallow() && n.counter < dag_->shallow_root_vv().get(n.peer).value_or(0)) {
      continue;
    }
    // Decoding an op registers the children it creates; the creator resolver parses a stored
    // block that holds one.
    if (arena_.resolve_parent(idx)) continue;
    if (std::optional<QuomError> corrupt = change_store_.corrupt_block_error()) {
      return err(std::move(*corrupt));
    }
    return err(QuomError::DecodeError{
        fmt::format("Op on container {}, which no op of the history creates", to_string(*id))});
  }
  return {};
}

Result<std::optional<QuomError>, QuomError> OpLog::check_elem_refs_before_insert(
    const Change& change) const {
  ElemResolveCache resolved;
  ShallowElemTables shallow(*this);
  std::optional<VersionVector> deps_vv;
  auto history_counter = [&](PeerID peer) -> Result<Counter, QuomError> {
    if (!deps_vv) {
      std::optional<VersionVector> vv = QUOM_TRY(dag_->try_frontiers_to_vv(change.deps));
      deps_vv = vv ? std::move(*vv) : VersionVector();
    }
    return deps_vv->get(peer);
  };
  for (const Op& op : change.ops) {
    std::optional<IdLp> elem = named_elem(op);
    if (!elem) continue;
    const Lamport op_lamport =
        change.lamport + static_cast<Lamport>(op.counter - change.id.counter);
    // An element an earlier op of this very change created is not in the store yet.
    if (elem->peer == change.id.peer && elem->lamport >= change.lamport &&
        elem->lamport < op_lamport) {
      const Counter at = change.id.counter + static_cast<Counter>(elem->lamport - change.lamport);
      const Op* creator = nullptr;
      for (const Op& o : change.ops) {
        if (o.counter <= at && at < o.ctr_end()) creator = &o;
      }
      const InnerListOp* list = creator ? creator->content.as_list() : nullptr;
      if (list == nullptr || list->get_if<InnerListOp::Insert>() == nullptr ||
          creator->container != op.container) {
        return std::optional(not_in_causal_history(ID{change.id.peer, op.counter}, *elem));
      }
      continue;
    }
    const MovableListElemRef r{change.id.peer, op.counter, *elem, op.container, op_lamport};
    if (std::optional<QuomError> refused =
            QUOM_TRY(check_elem_ref(*this, r, resolved, shallow, history_counter))) {
      return std::optional(std::move(*refused));
    }
  }
  return std::optional<QuomError>();
}

}  // namespace quom
