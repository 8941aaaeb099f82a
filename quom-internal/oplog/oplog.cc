#include "quom-internal/oplog/oplog.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/panic.h"
#include "quom-internal/dag/dag_node_source.h"
#include "quom-internal/history_cache/change_store_source.h"
#include "quom-internal/oplog/known_part.h"
#include "quom-internal/oplog/store_adapters.h"
#include "quom-internal/parent/parent.h"

namespace quom {
namespace {

// Wrapping 32-bit sum of a vector's counters, read back as a signed count.
int64_t wrapping_counter_sum(uint32_t sum) {
  return int64_t{static_cast<int32_t>(sum)};
}

// Whether the history cache keeps ops of the container: a map, movable list or tree. Read from
// the handle's top five bits (byte codes Map 0, Tree 3, MovableList 4; any code past 4 is an
// unknown kind), without the kind's table.
constexpr bool kept_in_history_cache(ContainerIdx idx) {
  constexpr uint32_t kKeptCodes = (1u << 0) | (1u << 3) | (1u << 4);
  return ((kKeptCodes >> (idx.to_u32() >> 27)) & 1) != 0;
}
static_assert([] {
  using Kind = ContainerType::Kind;
  for (uint32_t code = 0; code < 32; ++code) {
    const ContainerIdx idx = ContainerIdx::from_u32(code << 27);
    const Kind kind = idx.get_type().kind;
    if (kept_in_history_cache(idx) !=
        (kind == Kind::Map || kind == Kind::MovableList || kind == Kind::Tree)) {
      return false;
    }
  }
  return true;
}());

// Whether the content plainly creates no child container: a text insert, a deletion, or a map
// set of a plain value (an import's cells are tens of thousands of these).
bool creates_no_children(const InnerContent& content) {
  if (const MapSet* set = content.as_map()) {
    return !set->value || set->value->get_if<ContainerID>() == nullptr;
  }
  const InnerListOp* list = content.as_list();
  if (list == nullptr) return false;
  const size_t kind = list->variant.index();
  return kind == 1 || kind == 2;  // InsertText, DeleteSpanWithId
}
static_assert(
    std::is_same_v<std::variant_alternative_t<1, InnerListOp::Variant>, InnerListOp::InsertText> &&
    std::is_same_v<std::variant_alternative_t<2, InnerListOp::Variant>, DeleteSpanWithId>);

}  // namespace

OpLog::OpLog(SharedArena arena, Configure configure)
    : OpLog(arena, configure, ChangeStore::new_mem(arena, configure.merge_interval)) {}

OpLog::OpLog(SharedArena arena, Configure configure, ChangeStore store)
    : dag_(std::make_unique<AppDag>(store.dag_node_source())),
      arena_(std::move(arena)),
      visible_op_count_(std::make_shared<std::atomic<int64_t>>(0)),
      change_store_(std::move(store)),
      history_cache_(ContainerHistoryCache(change_store_source(change_store_))),
      configure_(std::move(configure)) {
  arena_.set_creator_resolver(change_store_.creator_resolver());
}

int64_t OpLog::insert_new_change(Change&& change, bool from_txn, size_t len, HeldStoreLock* store) {
  const ID start = change.id;
  const bool in_import = import_rollback_.has_value();

  // The cache keeps map, movable-list and tree ops only: typing does not take its lock. Text
  // inserts and deletions, nearly every op of typing, create no child containers.
  bool cached_kind = false;
  bool may_create_children = false;
  for (const Op& op : change.ops) {
    cached_kind = cached_kind || kept_in_history_cache(op.container);
    may_create_children = may_create_children || !creates_no_children(op.content);
  }

  // The caller's hold of the store's lock lasts only through typing's path, which takes no other
  // lock: the graph's general way, the cache, the arena and the recount may reach the store.
  if (store != nullptr && (cached_kind || may_create_children || in_import || !from_txn ||
                           !dag_->extend_tail_by_commit(change.id, change.lamport, change.deps,
                                                        static_cast<Counter>(len)))) {
    store->let_go();
    store = nullptr;
  }
  if (store == nullptr) {
    dag_->handle_new_change(change.id, change.lamport, change.deps, static_cast<Counter>(len),
                            from_txn);
  }

  if (cached_kind) history_cache_.lock()->record_change(change);

  if (may_create_children) {
    for (const Op& op : change.ops) {
      if (creates_no_children(op.content)) continue;
      // The ops were made by a transaction or decoded, and decoding registered their children.
      Result<void, QuomError> registered = parent::register_container_and_parent_link(arena_, op);
      if (!registered.ok()) QUOM_PANIC("the children of a recorded op could not be registered");
    }
  }

  if (in_import) {
    std::vector<ContainerIdx>& touched = import_rollback_->op_containers;
    for (const Op& op : change.ops) {
      if (touched.empty() || touched.back() != op.container) touched.push_back(op.container);
      const InnerListOp* list = op.content.as_list();
      if (list == nullptr) continue;
      std::optional<IdLp> elem;
      if (const auto* move = list->get_if<InnerListOp::Move>()) elem = move->elem_id;
      if (const auto* set = list->get_if<InnerListOp::Set>()) elem = set->elem_id;
      if (!elem) continue;
      import_rollback_->movable_list_refs.push_back(MovableListElemRef{
          change.id.peer, op.counter, *elem, op.container,
          static_cast<Lamport>(change.lamport +
                               static_cast<uint32_t>(op.counter - change.id.counter))});
    }
  }

  const int64_t holder_timestamp = change_store_.insert_change_of_len(
      std::move(change), len, /*split=*/true, /*merge=*/from_txn,
      in_import ? &import_rollback_->change_store : nullptr, store);
  remember_last_id(start, len, holder_timestamp);
  // A local change's ops were counted one by one as they came (Transaction::record_local_op),
  // from the count of the version they extend. Without trimmed history and below 2^31 that is
  // the sum the refresh would take again: no 32-bit wrap lies between.
  const int64_t counted = visible_op_count_->load(std::memory_order_relaxed);
  if (!from_txn || dag_->is_shallow() || counted > std::numeric_limits<int32_t>::max()) {
    if (store != nullptr) store->let_go();
    refresh_visible_op_count();
  }
  return holder_timestamp;
}

std::optional<ID> OpLog::idlp_to_id(const IdLp& id) const {
  std::optional<BlockChangeRef> ref = change_store_.get_change_by_lamport_lte(id.peer, id.lamport);
  if (!ref) return std::nullopt;
  return (*ref)->id_at_lamport(id.lamport);
}

void OpLog::remember_last_id_in_order(PeerID peer, size_t len, Counter end, int64_t timestamp) {
  RecentLastId* const ids = recent_last_ids_.data();
  size_t at = 0;  // the peer's entry, or the count when it has none
  while (at < recent_last_id_count_ && ids[at].id.peer != peer) ++at;
  if (len == 0) {  // no last id of its own: the peer's entry goes
    if (at < recent_last_id_count_) {
      std::move(ids + at + 1, ids + recent_last_id_count_, ids + at);
      --recent_last_id_count_;
    }
    return;
  }
  if (at == recent_last_id_count_) {
    if (recent_last_id_count_ < recent_last_ids_.size()) {
      ++recent_last_id_count_;
    } else {
      at = recent_last_id_count_ - 1;  // the oldest goes
    }
  }
  std::move_backward(ids, ids + at, ids + at + 1);
  ids[0] = RecentLastId{ID{peer, static_cast<Counter>(end - 1)}, timestamp};
}

Result<int64_t, QuomError> OpLog::get_greatest_timestamp(const Frontiers& frontiers) const {
  int64_t greatest = 0;
  for (const ID& id : frontiers) {
    const auto recent =
        std::find_if(recent_last_ids_.begin(), recent_last_ids_.begin() + recent_last_id_count_,
                     [&](const RecentLastId& entry) { return entry.id == id; });
    if (recent != recent_last_ids_.begin() + recent_last_id_count_) {
      greatest = std::max(greatest, recent->timestamp);
      continue;
    }
    std::optional<BlockChangeRef> ref = change_store_.get_change(id);
    if (!ref) {
      // A block that failed to parse is damaged input, not a broken invariant.
      if (std::optional<QuomError> e = change_store_.corrupt_block_error()) return err(*e);
      QUOM_PANIC("called `Option::unwrap()` on a `None` value");
    }
    greatest = std::max(greatest, (*ref)->timestamp);
  }
  return greatest;
}

void OpLog::refresh_visible_op_count() {
  uint32_t all = 0;
  for (const auto& [peer, counter] : dag_->vv()) all += static_cast<uint32_t>(counter);
  uint32_t trimmed = 0;
  dag_->shallow_root_vv().for_each(
      [&](PeerID, Counter counter) { trimmed += static_cast<uint32_t>(counter); });
  visible_op_count_->store(wrapping_counter_sum(all) - wrapping_counter_sum(trimmed),
                           std::memory_order_release);
}

Result<std::vector<Change>, QuomError> OpLog::check_and_trim_known_part_in_arena(
    std::vector<Change> changes, const SharedArena& incoming_arena) const {
  const std::function<std::optional<BlockChangeRef>(const ID&)> get_change = [this](const ID& id) {
    return change_store_.get_change(id);
  };
  return known_history::check_and_trim_known_part(*dag_, get_change, arena_, std::move(changes),
                                                  incoming_arena);
}

Result<ReplayFromBase, QuomError> OpLog::try_iter_from_replay_base_causally(
    const VersionVector& from_vv, const Frontiers& from, const VersionVector& to_vv,
    const Frontiers& to) const {
  return oplog::try_iter_from_replay_base_causally(*dag_, oplog::change_lookup(change_store_),
                                                   from_vv, from, to_vv, to);
}

}  // namespace quom
