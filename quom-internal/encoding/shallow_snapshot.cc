#include "quom-internal/encoding/shallow_snapshot.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "quom-common/container_id.h"
#include "quom-internal/dag/critical_version.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/encoding/fast_updates.h"
#include "quom-internal/encoding/style_redaction.h"
#include "quom-internal/oplog/change_store/change_store.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/container_store/entry_check.h"
#include "quom-internal/state/container_store/gc_store.h"
#include "quom-internal/state/doc_state.h"

namespace quom::shallow_snapshot {
namespace {

bool is_unknown(const ContainerType& kind) {
  return kind.kind == ContainerType::Kind::Unknown;
}

uint64_t sat_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

QuomEncodeError unreachable(std::string_view writer, const Frontiers& f) {
  return QuomEncodeError::FrontiersNotFound{std::string(writer) + ": unreachable frontiers " +
                                            f.debug_string()};
}

// The start version vector with every id of the start one lower, so that the history export
// takes the changes holding the start's own ids.
VersionVector start_map_of(const VersionVector& start_vv, const Frontiers& start) {
  VersionVector map = start_vv;
  for (const ID& id : start) map.set(id.peer, id.counter);
  return map;
}

uint64_t count_ops_after(const VersionVector& latest, const VersionVector& start_map) {
  uint64_t n = 0;
  for (const auto& [peer, counter] : latest) {
    const int64_t from = std::max<int64_t>(0, start_map.get(peer));
    n += static_cast<uint64_t>(std::max<int64_t>(0, int64_t{counter} - from));
  }
  return n;
}

uint64_t count_ops_before(const VersionVector& start_vv) {
  uint64_t n = 0;
  for (const auto& [peer, counter] : start_vv) n += static_cast<uint64_t>(std::max(0, counter));
  return n;
}

bool is_style_start_at(const Change& change, Counter counter) {
  for (const Op& op : change.ops) {
    if (counter < op.counter || counter >= op.ctr_end()) continue;
    const InnerListOp* list = op.content.as_list();
    return list != nullptr && list->get_if<InnerListOp::StyleStart>() != nullptr;
  }
  return false;
}

// The alive keys of a state that shows the start version; a container of an unknown kind ends
// the export, which could not write it.
Result<std::set<Bytes>, QuomEncodeError> alive_keys_of(DocState& state) {
  Result<SharedAliveSet, QuomError> alive = state.ensure_all_alive_containers();
  if (!alive.ok()) return err(QuomEncodeError::from(alive.error()));
  for (ContainerIdx idx : **alive) {
    if (is_unknown(idx.get_type())) return err(QuomEncodeError::UnknownContainer{});
  }
  std::set<Bytes> keys = alive_indices_to_bytes(state.arena, **alive);
  if (Result<void, QuomError> flushed = state.store.inner().flush(); !flushed.ok()) {
    return err(QuomEncodeError::from(flushed.error()));
  }
  return keys;
}

// A written section may hold no container of an unknown kind, which the loader refuses: one kept
// for its creation after the start (not only the alive ones) ends the export too.
Result<void, QuomEncodeError> refuse_unknown_kinds(const KvWrapper& section) {
  for (const Bytes& key : section.keys()) {
    if (as_chars(key) == kFrontiersKey) continue;
    Result<ContainerID, QuomError> id = ContainerID::try_from_bytes(key);
    if (!id.ok()) return err(QuomEncodeError::from(id.error()));
    if (is_unknown(id->container_type())) return err(QuomEncodeError::UnknownContainer{});
  }
  return {};
}

// The payload part of an op's estimate, with `cap` the budget left.
uint64_t op_payload_bytes(const Op& op, uint64_t cap) {
  if (const InnerListOp* list = op.content.as_list()) {
    using L = InnerListOp;
    if (const auto* insert = list->get_if<L::Insert>()) {
      uint64_t sum = 0;
      for (const QuomValue& v : insert->slice.values()) {
        if (sum > cap) break;
        sum = sat_add(sum, value_bytes_capped(v, cap - sum));
      }
      return sum;
    }
    if (const auto* text = list->get_if<L::InsertText>()) return text->slice.size();
    if (const auto* set = list->get_if<L::Set>()) return value_bytes_capped(set->value, cap);
    if (const auto* style = list->get_if<L::StyleStart>()) {
      const uint64_t key = style->key.str().size();
      return sat_add(key, value_bytes_capped(style->value, cap > key ? cap - key : 0));
    }
    return 0;
  }
  if (const MapSet* map = op.content.as_map()) {
    const uint64_t key = map->key.str().size();
    if (!map->value) return key;
    return sat_add(key, value_bytes_capped(*map->value, cap > key ? cap - key : 0));
  }
  if (const TreeOp* tree = op.content.as_tree()) {
    if (const auto* create = std::get_if<TreeOp::Create>(&tree->variant)) {
      return create->position.size();
    }
    if (const auto* move = std::get_if<TreeOp::Move>(&tree->variant)) return move->position.size();
    return 0;
  }
  // A kind of a later version: roughly what it carries.
  if (cap < kValueBaseSize) return cap + 1;
  const OwnedValue& carried = *op.content.as_future()->unknown.value;
  uint64_t inner = 0;
  if (const auto* s = std::get_if<OwnedValue::Str>(&carried.variant)) {
    inner = s->value.str().size();
  } else if (const auto* b = std::get_if<OwnedValue::Binary>(&carried.variant)) {
    inner = b->value.get().size();
  } else if (const auto* v = std::get_if<OwnedValue::QuomValue>(&carried.variant)) {
    inner = value_bytes_capped(v->value, cap - kValueBaseSize);
  } else if (const auto* f = std::get_if<OwnedValue::OwnedFutureValue>(&carried.variant)) {
    inner = f->data.get().size();
  }
  return sat_add(kValueBaseSize, inner);
}

// A start that ends on a text style start, moved one op on, so that the style start and the op
// after it (its end) are both inside the start: a root between them would keep the start in the
// trimmed history while the end stays. `end_vv` is the version the export ends at; a start that
// would pass it (a state-only export of the version ending on the style start), or a style start
// with nothing after it, moves back instead: to the op before in the same change, else to the
// change's single dependency (checked again); empty when the change has none or several.
// REQUIRES: `c` has at most one id (the single-head critical version).
Result<Frontiers, QuomEncodeError> step_off_style_starts(const OpLog& oplog, Frontiers c,
                                                         const VersionVector& end_vv) {
  bool forward = true;
  for (;;) {
    std::optional<ID> id = c.as_single();
    if (!id) return c;
    std::optional<BlockChangeRef> change = oplog.change_store().get_change(*id);
    if (!change) {
      // A block that does not parse is damaged history, not a start to keep.
      if (std::optional<QuomError> e = oplog.change_store().corrupt_block_error()) {
        return err(QuomEncodeError::from(*e));
      }
      return c;
    }
    if (!is_style_start_at(**change, id->counter)) return c;
    if (forward && id->counter < std::numeric_limits<Counter>::max() &&
        end_vv.get(id->peer) > id->counter + 1) {
      return Frontiers(ID{id->peer, id->counter + 1});
    }
    forward = false;
    if (id->counter > (*change)->id.counter) return Frontiers(ID{id->peer, id->counter - 1});
    const Frontiers& deps = (*change)->deps;
    if (!deps.as_single()) return Frontiers();
    c = deps;
  }
}

struct Plan {
  Frontiers start;
  VersionVector start_vv;
  kv::SharedBytes oplog_bytes;
  uint64_t ops_after = 0;
  uint64_t ops_before = 0;
  Frontiers shown;
  bool detached = false;
};

// The export's way back: the entry version and flag, the checkouts' events dropped. A restore
// that fails replaces the result and leaves the events.
template <class T>
Result<T, QuomEncodeError> restore_then(const QuomDoc& doc, const Plan& plan,
                                        Result<T, QuomEncodeError> result) {
  Result<void, QuomEncodeError> back = restore_export_doc_state(doc, plan.shown, !plan.detached);
  if (!back.ok()) return err(std::move(back).error());
  (void)doc.drop_pending_events();
  return result;
}

// The reuse way, under the op log's lock: the document's own shallow-root store.
Result<fast_snapshot::Snapshot, QuomEncodeError> reuse_shallow_root(const OpLog& oplog,
                                                                    DocState& state,
                                                                    const Plan& plan,
                                                                    bool keep_all) {
  const std::shared_ptr<GcStore> gc = state.store.shallow_store();
  KvWrapper shallow = gc->store().lock()->kv().clone();
  kv::SharedBytes root_bytes = gc->bytes();
  if (!keep_all) {
    const std::optional<PrunedRootState>& pruned =
        PrunedRootState::get_or_compute(*gc, oplog.dag().shallow_root_vv().to_vv());
    if (pruned) {
      for (const Bytes& key : pruned->removed_keys) shallow.remove(key);
      root_bytes = pruned->bytes;
    }
  }
  std::optional<KvWrapper> overlay;
  if (plan.ops_after > kOverlayOpsThreshold) {
    std::set<Bytes> keys = shallow.keys();
    for (const Bytes& key : keys) {
      Result<ContainerID, QuomError> id = ContainerID::try_from_bytes(key);
      // The load checked every stored key.
      if (!id.ok()) QUOM_PANIC("called `Result::unwrap()` on an `Err` value");
      if (is_unknown(id->container_type())) return err(QuomEncodeError::UnknownContainer{});
    }
    if (Result<SharedAliveSet, QuomError> alive = state.ensure_all_alive_containers();
        !alive.ok()) {
      return err(QuomEncodeError::from(alive.error()));
    }
    if (Result<void, QuomError> flushed = state.store.inner().flush(); !flushed.ok()) {
      return err(QuomEncodeError::from(flushed.error()));
    }
    retain_created_after_root(state, plan.start_vv, keys);
    overlay = state.store.inner().kv().clone();
    overlay->remove_same(shallow);
    overlay->retain_keys(keys);
  }
  const bool changed = QUOM_TRY(redact_export_states(shallow, overlay ? &*overlay : nullptr));
  fast_snapshot::Snapshot s;
  s.oplog_bytes = plan.oplog_bytes;
  if (changed) {
    if (Result<void, QuomError> fr =
            shallow.insert(as_bytes(kFrontiersKey), kv::SharedBytes(plan.start.encode()));
        !fr.ok()) {
      return err(QuomEncodeError::from(fr.error()));
    }
    s.shallow_root_state_bytes = shallow.export_all();
  } else {
    s.shallow_root_state_bytes = std::move(root_bytes);
  }
  if (overlay) s.state_bytes = overlay->export_all();
  return s;
}

// The sections of a shallow snapshot whose start state is `shallow`, with the document's latest
// state laid over it.
Result<fast_snapshot::Snapshot, QuomEncodeError> with_latest_overlay(const QuomDoc& doc,
                                                                     const Plan& plan,
                                                                     KvWrapper shallow,
                                                                     std::set<Bytes>& alive_keys) {
  std::optional<KvWrapper> overlay;
  {
    auto state = doc.inner()->state->lock();
    overlay = QUOM_TRY(
        latest_state_overlay_kv(*state, plan.ops_after, plan.start_vv, shallow, alive_keys));
  }
  return encode_shallow_sections(plan.oplog_bytes, plan.start, std::move(shallow),
                                 std::move(overlay), alive_keys);
}

// The temporary-document way: the left-out history replayed into a fresh document.
Result<fast_snapshot::Snapshot, QuomEncodeError> via_temporary_document(const QuomDoc& doc,
                                                                        const Bytes& history,
                                                                        const Plan& plan) {
  QuomDoc fresh;
  if (Result<ImportStatus, QuomError> imported =
          fresh.import_with_history_mode(history, InternalString(), /*lenient_values=*/false);
      !imported.ok()) {
    return err(QuomEncodeError::from(imported.error()));
  }
  {
    std::unordered_set<ContainerID> deleted = *doc.config().deleted_root_containers->lock();
    *fresh.config().deleted_root_containers->lock() = std::move(deleted);
  }
  std::vector<ContainerID> roots;
  {
    auto state = doc.inner()->state->lock();
    for (ContainerIdx idx : state->existing_retention_roots()) {
      roots.push_back(*state->arena.get_container_id(idx));
    }
  }
  KvWrapper shallow = KvWrapper::new_mem();
  std::set<Bytes> alive_keys;
  {
    auto state = fresh.inner()->state->lock();
    for (const ContainerID& id : roots) state->store.ensure_container(id);
    alive_keys = QUOM_TRY(alive_keys_of(*state));
    shallow = state->store.inner().kv().clone();
  }
  return with_latest_overlay(doc, plan, std::move(shallow), alive_keys);
}

// The checkout way: the document itself moved to the start and back to `latest`.
Result<fast_snapshot::Snapshot, QuomEncodeError> via_checkout(const QuomDoc& doc,
                                                              const Frontiers& latest,
                                                              const Plan& plan) {
  if (Result<void, QuomError> to = doc._checkout_without_emitting(plan.start, false); !to.ok()) {
    return err(QuomEncodeError::from(to.error()));
  }
  KvWrapper shallow = KvWrapper::new_mem();
  std::set<Bytes> alive_keys;
  {
    auto state = doc.inner()->state->lock();
    alive_keys = QUOM_TRY(alive_keys_of(*state));
    shallow = state->store.inner().kv().clone();
  }
  if (Result<void, QuomError> to = doc._checkout_without_emitting(latest, false); !to.ok()) {
    return err(QuomEncodeError::from(to.error()));
  }
  return with_latest_overlay(doc, plan, std::move(shallow), alive_keys);
}

}  // namespace

Result<Frontiers, QuomEncodeError> clamp_to_shallow_root(const AppDag& dag,
                                                         const Frontiers& version) {
  if (!dag.is_shallow()) return version;
  Result<std::optional<VersionVector>, QuomError> vv = dag.try_frontiers_to_vv(version);
  if (!vv.ok()) return err(QuomEncodeError::from(vv.error()));
  if (!vv->has_value()) return dag.shallow_root_frontiers();
  const std::partial_ordering order = (*vv)->partial_cmp(dag.shallow_root_vv().to_vv());
  if (order == std::partial_ordering::less || order == std::partial_ordering::unordered) {
    return dag.shallow_root_frontiers();
  }
  return version;
}

Result<Frontiers, QuomEncodeError> calc_shallow_doc_start(const OpLog& oplog,
                                                          const Frontiers& requested,
                                                          const Frontiers& other) {
  const AppDag& dag = oplog.dag();
  if (requested.empty()) return clamp_to_shallow_root(dag, Frontiers());
  Result<std::optional<Frontiers>, QuomError> critical =
      dag::latest_single_head_critical_version(requested, other, dag);
  if (!critical.ok()) return err(QuomEncodeError::from(critical.error()));
  if (!critical->has_value()) return clamp_to_shallow_root(dag, Frontiers());
  // The shallow export ends at the latest version, the state-only one at the request.
  VersionVector end_vv;
  if (other == dag.frontiers()) {
    end_vv = dag.vv();
  } else {
    Result<std::optional<VersionVector>, QuomError> vv = dag.try_frontiers_to_vv(other);
    if (!vv.ok()) return err(QuomEncodeError::from(vv.error()));
    if (vv->has_value()) end_vv = std::move(**vv);
  }
  return clamp_to_shallow_root(dag, QUOM_TRY(step_off_style_starts(oplog, **critical, end_vv)));
}

uint64_t value_bytes_capped(const QuomValue& value, uint64_t cap) {
  // One open list or map: the next element, the running sum (its own 16 included) and its cap.
  struct Frame {
    const QuomList* list = nullptr;
    const QuomMap* map = nullptr;
    size_t next = 0;
    QuomMap::const_iterator entry;
    uint64_t sum = kValueBaseSize;
    uint64_t cap = 0;
  };
  std::vector<Frame> stack;
  // The cost of a value that needs no frame, or none after pushing its frame.
  auto open = [&](const QuomValue& v, uint64_t c) -> std::optional<uint64_t> {
    if (c < kValueBaseSize) return c + 1;
    if (const auto* s = v.get_if<QuomStringValue>())
      return sat_add(kValueBaseSize, s->str().size());
    if (const auto* b = v.get_if<QuomBinaryValue>())
      return sat_add(kValueBaseSize, b->get().size());
    if (const auto* l = v.get_if<QuomListValue>()) {
      stack.push_back(Frame{&l->get(), nullptr, 0, {}, kValueBaseSize, c});
      return std::nullopt;
    }
    if (const auto* m = v.get_if<QuomMapValue>()) {
      stack.push_back(Frame{nullptr, &m->get(), 0, m->get().begin(), kValueBaseSize, c});
      return std::nullopt;
    }
    return kValueBaseSize;
  };
  if (std::optional<uint64_t> plain = open(value, cap)) return *plain;
  for (;;) {
    Frame& top = stack.back();
    const QuomValue* element = nullptr;
    if (top.sum <= top.cap) {
      if (top.list != nullptr && top.next < top.list->size()) {
        element = &(*top.list)[top.next++];
      } else if (top.map != nullptr && top.entry != top.map->end()) {
        top.sum = sat_add(top.sum, top.entry->first.size());
        element = &top.entry->second;
        ++top.entry;
      }
    }
    if (element == nullptr) {
      const uint64_t done = top.sum;
      stack.pop_back();
      if (stack.empty()) return done;
      stack.back().sum = sat_add(stack.back().sum, done);
      continue;
    }
    const uint64_t left = top.cap > top.sum ? top.cap - top.sum : 0;
    if (std::optional<uint64_t> plain = open(*element, left)) top.sum = sat_add(top.sum, *plain);
  }
}

Result<uint64_t, QuomEncodeError> estimate_left_out_history_bytes(const OpLog& oplog,
                                                                  const VersionVector& start_vv) {
  const SharedArena& arena = oplog.arena();
  uint64_t total = 0;
  for (const auto& [peer, end] : start_vv) {
    if (end <= 0) continue;
    // A block that does not parse ends the estimate with the store's recorded error, as the
    // export's history check would report it.
    Result<std::vector<BlockChangeRange>, QuomError> ranges =
        oplog.change_store().iter_blocks_inner(IdSpan{peer, CounterSpan{0, end}}, true);
    if (!ranges.ok()) return err(QuomEncodeError::from(ranges.error()));
    for (const BlockChangeRef& ref : ChangeStore::iter_changes(*ranges)) {
      const Change& change = *ref;
      if (change.id.counter >= end) continue;
      if (change.commit_msg) total = sat_add(total, change.commit_msg->size());
      for (const Op& whole : change.ops) {
        if (whole.counter >= end) break;
        if (total > kHistorySizeCap) return total;
        if (total >= kHistorySizeCap - (kValueBaseSize - 1)) return kHistorySizeCap + 1;
        const Op op = whole.ctr_end() > end
                          ? whole.slice(0, static_cast<size_t>(int64_t{end} - whole.counter))
                          : whole;
        uint64_t cost = kValueBaseSize;
        if (std::optional<ContainerID> id = arena.get_container_id(op.container)) {
          if (const ContainerID::Root* root = id->as_root()) cost += root->name.str().size();
        }
        const uint64_t left = kHistorySizeCap > total + cost ? kHistorySizeCap - total - cost : 0;
        total = sat_add(total, sat_add(cost, op_payload_bytes(op, left)));
      }
      if (total > kHistorySizeCap) return total;
    }
  }
  return total;
}

void retain_created_after_root(DocState& state, const VersionVector& start_vv,
                               std::set<Bytes>& keys) {
  InnerStore& inner = state.store.inner();
  inner.load_all();
  inner.iter_all_containers_mut([&](ContainerIdx idx, ContainerWrapper&) {
    std::optional<ContainerID> id = state.arena.get_container_id(idx);
    if (!id) return;
    if (const ContainerID::Normal* normal = id->as_normal()) {
      const bool inside_start = normal->counter >= 0 && start_vv.contains(normal->peer) &&
                                normal->counter < start_vv.get(normal->peer);
      if (inside_start) return;
    }
    keys.insert(id->to_bytes());
  });
}

Result<std::optional<KvWrapper>, QuomEncodeError> latest_state_overlay_kv(
    DocState& state, uint64_t ops_after, const VersionVector& start_vv,
    const KvWrapper& shallow_store, std::set<Bytes>& alive_keys) {
  if (ops_after <= kOverlayOpsThreshold) return std::optional<KvWrapper>();
  if (Result<SharedAliveSet, QuomError> alive = state.ensure_all_alive_containers(); !alive.ok()) {
    return err(QuomEncodeError::from(alive.error()));
  }
  if (Result<void, QuomError> flushed = state.store.inner().flush(); !flushed.ok()) {
    return err(QuomEncodeError::from(flushed.error()));
  }
  retain_created_after_root(state, start_vv, alive_keys);
  KvWrapper overlay = state.store.inner().kv().clone();
  overlay.remove_same(shallow_store);
  overlay.retain_keys(alive_keys);
  return std::optional<KvWrapper>(std::move(overlay));
}

namespace {

// Whether an export of `frontiers` ending at `end` (the latest version when none) starts at the
// empty version: concurrent history there, or nothing before it. A shallow-root section at the
// empty version would stand beside the complete history, which a load rightly refuses, so such
// exports write a complete snapshot instead.
Result<bool, QuomEncodeError> starts_at_the_empty_version(const QuomDoc& doc,
                                                          const Frontiers& frontiers,
                                                          const std::optional<Frontiers>& end) {
  auto oplog = doc.inner()->oplog->lock();
  // A version the history does not hold is the writers' own error.
  Result<std::optional<VersionVector>, QuomError> held =
      oplog->dag().try_frontiers_to_vv(frontiers);
  if (!held.ok()) return err(QuomEncodeError::from(held.error()));
  if (!held->has_value()) return false;
  const Frontiers start =
      QUOM_TRY(calc_shallow_doc_start(*oplog, frontiers, end ? *end : oplog->dag().frontiers()));
  return start.empty();
}

// The export's start (calc_shallow_doc_start) and its version vector, into `plan`.
Result<void, QuomEncodeError> plan_start(const OpLog& oplog, const Frontiers& frontiers,
                                         const Frontiers& latest, std::string_view caller,
                                         Plan& plan) {
  plan.start = QUOM_TRY(calc_shallow_doc_start(oplog, frontiers, latest));
  Result<std::optional<VersionVector>, QuomError> vv = oplog.dag().try_frontiers_to_vv(plan.start);
  if (!vv.ok()) return err(QuomEncodeError::from(vv.error()));
  if (!vv->has_value()) return err(unreachable(caller, plan.start));
  plan.start_vv = std::move(**vv);
  return {};
}

}  // namespace

Result<fast_snapshot::Snapshot, QuomEncodeError> encode_shallow_sections(
    kv::SharedBytes oplog_bytes, const Frontiers& start, KvWrapper shallow_store,
    std::optional<KvWrapper> overlay, const std::set<Bytes>& alive_keys) {
  shallow_store.retain_keys(alive_keys);
  QUOM_TRY(refuse_unknown_kinds(shallow_store));
  if (overlay) QUOM_TRY(refuse_unknown_kinds(*overlay));
  (void)QUOM_TRY(redact_export_states(shallow_store, overlay ? &*overlay : nullptr));
  fast_snapshot::Snapshot s;
  s.oplog_bytes = std::move(oplog_bytes);
  if (overlay) s.state_bytes = overlay->export_all();
  if (Result<void, QuomError> fr =
          shallow_store.insert(as_bytes(kFrontiersKey), kv::SharedBytes(start.encode()));
      !fr.ok()) {
    return err(QuomEncodeError::from(fr.error()));
  }
  s.shallow_root_state_bytes = shallow_store.export_all();
  return s;
}

Result<ShallowExport, QuomEncodeError> export_shallow_snapshot_inner(const QuomDoc& doc,
                                                                     const Frontiers& frontiers,
                                                                     bool keep_all,
                                                                     WayChoice choice) {
  QuomDocInner& inner = *doc.inner();
  if (QUOM_TRY(starts_at_the_empty_version(doc, frontiers, std::nullopt))) {
    // Nothing to trim: the complete snapshot.
    fast_snapshot::Snapshot s = QUOM_TRY(fast_snapshot::encode_snapshot_inner_with(doc, keep_all));
    return ShallowExport{std::move(s), Frontiers(), Way::kCheckout};
  }
  Plan plan;
  Frontiers latest;
  Way way = Way::kCheckout;
  Bytes history;
  {
    auto oplog = inner.oplog->lock();
    const AppDag& dag = oplog->dag();
    latest = dag.frontiers();
    QUOM_TRY(plan_start(*oplog, frontiers, latest, "export_shallow_snapshot", plan));
    const VersionVector start_map = start_map_of(plan.start_vv, plan.start);
    bool has_root_store = false;
    {
      auto state = inner.state->lock();
      plan.shown = state->frontiers;
      has_root_store = state->store.shallow_store() != nullptr;
    }
    plan.detached = inner.detached.load(std::memory_order_acquire);
    plan.oplog_bytes =
        kv::SharedBytes(oplog->change_store().export_from(start_map, plan.start, dag.vv(), latest));
    plan.ops_after = count_ops_after(dag.vv(), start_map);
    plan.ops_before = count_ops_before(plan.start_vv);

    const bool at_latest = plan.shown == latest;
    const bool can_reuse = dag.is_shallow() && plan.start == dag.shallow_root_frontiers() &&
                           at_latest && has_root_store;
    const bool can_replay = at_latest && !dag.is_shallow();
    if (can_reuse && (choice == WayChoice::kByThresholds || choice == WayChoice::kReuse)) {
      auto state = inner.state->lock();
      fast_snapshot::Snapshot s = QUOM_TRY(reuse_shallow_root(*oplog, *state, plan, keep_all));
      return ShallowExport{std::move(s), std::move(plan.start), Way::kReuse};
    }
    bool replay = false;
    if (can_replay && choice == WayChoice::kTemporaryDocument) {
      replay = true;
    } else if (can_replay && choice == WayChoice::kByThresholds &&
               plan.ops_after >= kFreshDocMinOpsAfter &&
               plan.ops_before <= kFreshDocRatio * plan.ops_after &&
               plan.ops_before <= kFreshDocMaxOpsBefore) {
      replay = QUOM_TRY(estimate_left_out_history_bytes(*oplog, plan.start_vv)) <= kHistorySizeCap;
    }
    if (replay) {
      way = Way::kTemporaryDocument;
      std::vector<IdSpan> spans;
      for (const auto& [peer, counter] : plan.start_vv) {
        if (counter > 0) spans.push_back(IdSpan{peer, CounterSpan{0, counter}});
      }
      Result<Bytes, QuomEncodeError> blob =
          encode_with_capacity(BlobMode::kFastUpdates, kBlobHeaderSize,
                               [&](Bytes& out) -> Result<void, QuomEncodeError> {
                                 export_fast_updates_in_range(*oplog, spans, out);
                                 return {};
                               });
      if (!blob.ok()) QUOM_PANIC("called `Result::unwrap()` on an `Err` value");
      history = std::move(blob).value();
    }
  }
  Result<fast_snapshot::Snapshot, QuomEncodeError> s =
      way == Way::kTemporaryDocument ? via_temporary_document(doc, history, plan)
                                     : via_checkout(doc, latest, plan);
  fast_snapshot::Snapshot done = QUOM_TRY(restore_then(doc, plan, std::move(s)));
  return ShallowExport{std::move(done), std::move(plan.start), way};
}

Result<void, QuomEncodeError> export_shallow_snapshot(const QuomDoc& doc,
                                                      const Frontiers& frontiers, Bytes& out) {
  const ShallowExport e = QUOM_TRY(export_shallow_snapshot_inner(doc, frontiers, false));
  fast_snapshot::_encode_snapshot(e.snapshot, out);
  return {};
}

Result<void, QuomEncodeError> export_state_only_snapshot(const QuomDoc& doc,
                                                         const Frontiers& frontiers, Bytes& out) {
  QuomDocInner& inner = *doc.inner();
  if (QUOM_TRY(starts_at_the_empty_version(doc, frontiers, frontiers))) {
    // All history up to the version is kept: the snapshot at that version.
    return export_snapshot_at(doc, frontiers, out);
  }
  Plan plan;
  {
    auto oplog = inner.oplog->lock();
    const AppDag& dag = oplog->dag();
    QUOM_TRY(plan_start(*oplog, frontiers, frontiers, "export_state_only_snapshot", plan));
    const VersionVector start_map = start_map_of(plan.start_vv, plan.start);
    Result<std::optional<VersionVector>, QuomError> target = dag.try_frontiers_to_vv(frontiers);
    if (!target.ok()) return err(QuomEncodeError::from(target.error()));
    if (!target->has_value()) return err(unreachable("export_state_only_snapshot", frontiers));
    plan.oplog_bytes = kv::SharedBytes(
        oplog->change_store().export_from(start_map, plan.start, **target, frontiers));
    plan.shown = inner.state->lock()->frontiers;
    plan.detached = inner.detached.load(std::memory_order_acquire);
  }
  auto write = [&]() -> Result<fast_snapshot::Snapshot, QuomEncodeError> {
    if (Result<void, QuomError> to = doc._checkout_without_emitting(plan.start, false); !to.ok()) {
      return err(QuomEncodeError::from(to.error()));
    }
    KvWrapper shallow = KvWrapper::new_mem();
    std::set<Bytes> keys;
    {
      auto state = inner.state->lock();
      keys = QUOM_TRY(alive_keys_of(*state));
      shallow = state->store.inner().kv().clone();
    }
    if (Result<void, QuomError> to = doc._checkout_without_emitting(frontiers, false); !to.ok()) {
      return err(QuomEncodeError::from(to.error()));
    }
    KvWrapper target = KvWrapper::new_mem();
    {
      auto state = inner.state->lock();
      if (Result<SharedAliveSet, QuomError> alive = state->ensure_all_alive_containers();
          !alive.ok()) {
        return err(QuomEncodeError::from(alive.error()));
      }
      if (Result<void, QuomError> flushed = state->store.inner().flush(); !flushed.ok()) {
        return err(QuomEncodeError::from(flushed.error()));
      }
      retain_created_after_root(*state, plan.start_vv, keys);
      target = state->store.inner().kv().clone();
    }
    target.remove_same(shallow);
    target.retain_keys(keys);
    shallow.retain_keys(keys);
    QUOM_TRY(refuse_unknown_kinds(shallow));
    QUOM_TRY(refuse_unknown_kinds(target));
    (void)QUOM_TRY(redact_export_states(shallow, &target));
    if (Result<void, QuomError> fr =
            shallow.insert(as_bytes(kFrontiersKey), kv::SharedBytes(plan.start.encode()));
        !fr.ok()) {
      return err(QuomEncodeError::from(fr.error()));
    }
    fast_snapshot::Snapshot s;
    s.oplog_bytes = plan.oplog_bytes;
    s.state_bytes = target.export_all();
    s.shallow_root_state_bytes = shallow.export_all();
    return s;
  };
  // Written only once the document is back: a failed restore writes nothing.
  const fast_snapshot::Snapshot s = QUOM_TRY(restore_then(doc, plan, write()));
  fast_snapshot::_encode_snapshot(s, out);
  return {};
}

Result<KvWrapper, QuomEncodeError> prepare_snapshot_container_state(DocState& state,
                                                                    const VersionVector& vv) {
  std::set<Bytes> keys = QUOM_TRY(alive_keys_of(state));
  KvWrapper copy = state.store.inner().kv().clone();
  for (const Bytes& key : copy.keys()) {
    Result<ContainerID, QuomError> id = ContainerID::try_from_bytes(key);
    if (!id.ok()) return err(QuomEncodeError::from(id.error()));
    const ContainerID::Normal* normal = id->as_normal();
    // Created inside the version: kept even when nothing reaches it there.
    if (normal == nullptr || normal->counter < 0 || vv.get(normal->peer) <= normal->counter) {
      continue;
    }
    if (is_unknown(normal->container_type)) return err(QuomEncodeError::UnknownContainer{});
    keys.insert(key);
  }
  copy.retain_keys(keys);
  return copy;
}

Result<void, QuomEncodeError> restore_export_doc_state(const QuomDoc& doc, const Frontiers& version,
                                                       bool clear_detached) {
  bool elsewhere = false;
  {
    auto state = doc.inner()->state->lock();
    elsewhere = state->frontiers != version;
  }
  if (elsewhere) {
    Result<void, QuomError> back =
        doc._checkout_without_emitting(version, /*to_shrink_frontiers=*/false);
    if (!back.ok()) return err(QuomEncodeError::from(back.error()));
  }
  if (clear_detached) doc.inner()->detached.store(false, std::memory_order_release);
  return {};
}

}  // namespace quom::shallow_snapshot
