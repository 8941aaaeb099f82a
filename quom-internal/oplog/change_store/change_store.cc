#include "quom-internal/oplog/change_store/change_store.h"

#include <algorithm>
#include <iterator>

#include "base/panic.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/oplog/change_store/change_store_scan.h"
#include "quom-kv-store/mem_store.h"

namespace quom {
namespace {

using change_store_detail::block_from_value;
using change_store_detail::last_block_entry_at_or_before;

uint64_t estimate_other_op(const Op& op) {
  return op.content.estimate_storage_size(op.container.get_type());
}

// Inlined into the commit of each keystroke; the other kinds' estimate stays out of line.
[[gnu::always_inline]] inline uint64_t estimate_op(const Op& op) {
  // A text insert costs its bytes in any container, a deletion 8; typing makes one per keystroke.
  if (const InnerListOp* list = op.content.as_list()) {
    if (const auto* text = list->get_if<InnerListOp::InsertText>()) return text->slice.size();
    if (list->get_if<DeleteSpanWithId>() != nullptr) return 8;
  }
  return estimate_other_op(op);
}

uint64_t dependency_cost(const Change& change) {
  return 4 * std::max<uint64_t>(1, change.deps.size());
}

// Estimated bytes per atom of an insert the split path may cut, or none for an op it never cuts:
// a text container counts one per atom, a list or movable list four.
std::optional<uint64_t> cut_atom_cost(const Op& op) {
  const InnerListOp* list = op.content.as_list();
  if (list == nullptr ||
      (!list->get_if<InnerListOp::Insert>() && !list->get_if<InnerListOp::InsertText>())) {
    return std::nullopt;
  }
  return op.container.get_type() == ContainerType::Text ? 1 : 4;
}

// A change with the header of `like` and no ops.
Change empty_piece(ID id, Lamport lamport, Frontiers deps, const Change& like) {
  Change piece;
  piece.id = id;
  piece.lamport = lamport;
  piece.deps = std::move(deps);
  piece.timestamp = like.timestamp;
  piece.commit_msg = like.commit_msg;
  return piece;
}

// The last block of the map whose key is strictly below `id`, when it is `id`'s peer's.
std::map<ID, SharedBlock>::iterator peer_block_before(std::map<ID, SharedBlock>& blocks,
                                                      const ID& id) {
  auto it = blocks.lower_bound(id);
  if (it == blocks.begin() || std::prev(it)->first.peer != id.peer) return blocks.end();
  return std::prev(it);
}

// `atom_len` is change.atom_len().
void extend_ranges(ChangesBlock& block, const Change& change, size_t atom_len) {
  const auto len = static_cast<int64_t>(atom_len);
  block.counter_range.end = static_cast<Counter>(int64_t{change.id.counter} + len);
  block.lamport_range.second = static_cast<Lamport>(int64_t{change.lamport} + len);
  block.flushed = false;
}

Result<std::optional<SharedBlock>, BlockLoadError> load_parsed_block_in(
    ChangeStoreMutex& inner_mutex, ChangeStore::KvHandle& kv_mutex, const SharedArena& arena,
    const ID& id) {
  using Out = Result<std::optional<SharedBlock>, BlockLoadError>;
  auto cached = [&](ChangeStoreInner& inner) -> std::optional<Out> {
    if (inner.emptied_after_failed_import) return Out(std::nullopt);
    auto r = ChangeStore::parse_cached_block(inner.blocks, arena, id);
    if (!r) return std::nullopt;
    if (!r->ok()) return Out(err(std::move(*r).error()));
    return Out(std::optional<SharedBlock>(std::move(*r).value()));
  };
  {
    auto inner = inner_mutex.lock();
    if (std::optional<Out> out = cached(*inner)) return std::move(*out);
  }
  // Another thread may have loaded the block between the two locks: look in memory again.
  auto kv = kv_mutex.lock();
  auto inner = inner_mutex.lock();
  if (std::optional<Out> out = cached(*inner)) return std::move(*out);
  std::optional<change_store_detail::BlockEntry> entry = last_block_entry_at_or_before(**kv, id);
  if (!entry || entry->id.peer != id.peer) return std::nullopt;
  auto made = block_from_value(entry->entry.value);
  if (!made.ok()) return err(BlockLoadError{entry->id, std::move(made).error()});
  SharedBlock block = std::move(made).value();
  if (id.counter >= block->counter_range.end) return std::nullopt;
  if (auto parsed = ChangesBlock::ensure_changes(block, arena); !parsed.ok()) {
    return err(BlockLoadError{entry->id, std::move(parsed).error()});
  }
  inner->blocks.insert_or_assign(entry->id, block);
  return std::optional<SharedBlock>(std::move(block));
}

// Whether `change`, which continues `last`, may join it: within the block's budget, or over it
// a single op that continues the last op (it costs nothing).
bool fits_last_change(const ChangesBlock& block, const Change& last, const Change& change,
                      uint64_t estimate) {
  return block.estimated_size + estimate <= kMaxBlockSize ||
         (change.ops.size() == 1 && !last.ops.empty() &&
          last.ops.back().is_mergable(change.ops[0]));
}

// Whether the content holds parsed changes only (no bytes to drop) that no other block shares:
// changes_mut would return them as they are.
bool unique_parsed_changes(const ChangesBlockContent& content) {
  const auto* parsed = std::get_if<ChangesBlockContent::Changes>(&content.variant);
  return parsed != nullptr && parsed->changes.unique();
}

// The ops of `change` join `last`, merging into its last op where they continue it. They are
// moved out: `change` keeps only its other fields and its ops' storage.
void join_last_change(ChangesBlock& block, Change& last, Change& change, size_t atom_len) {
  extend_ranges(block, change, atom_len);
  change.ops.drain([&](Op&& op) {
    if (!last.ops.push(std::move(op))) block.estimated_size += estimate_op(last.ops.back());
  });
}

// Typing: joins `change` to its peer's last change when it continues it on the container of that
// change's last op; false, with nothing changed, otherwise. Such ops add no root name to the
// history: the last op's was recorded when it came, or by the scan that made the names known.
bool try_extend_last_change(ChangeStoreInner& inner, const SharedArena& arena, int64_t interval,
                            Change& change, size_t atom_len, uint64_t estimate,
                            ChangeStoreRollback* rollback, int64_t& holder_timestamp) {
  // The block the last join extended ends where the change starts: the peer's block before the
  // change, as the search would find, since a peer's blocks do not overlap.
  std::map<ID, SharedBlock>::iterator it;
  if (inner.last_joined && (*inner.last_joined)->first.peer == change.id.peer &&
      (*inner.last_joined)->second->counter_range.end == change.id.counter) {
    it = *inner.last_joined;
  } else {
    it = peer_block_before(inner.blocks, change.id);
    if (it == inner.blocks.end() || it->second->counter_range.end != change.id.counter) {
      return false;
    }
  }
  const std::vector<Change>* changes = it->second->content.changes();
  if (changes == nullptr || changes->empty()) return false;
  const Change& last = changes->back();
  if (last.ops.empty() || !last.can_merge_right(change, interval)) return false;
  const ContainerIdx container = last.ops.back().container;
  for (const Op& op : change.ops) {
    if (op.container != container) return false;
  }
  if (!fits_last_change(*it->second, last, change, estimate)) return false;
  if (rollback != nullptr) rollback->record_block_before_mutation(it->first, *it->second);
  // Typing: the block and its parsed changes are this store's alone, so `last` is already the
  // change to extend; otherwise they are made private first.
  Change* target = nullptr;
  if (it->second.unique() && unique_parsed_changes(it->second->content)) {
    target = const_cast<Change*>(&last);
  } else {
    auto changes_or = it->second.make_mut().content.changes_mut(arena);
    QUOM_CHECK(changes_or.ok());  // it held parsed changes above
    target = &(*changes_or)->back();
  }
  join_last_change(it->second.make_mut(), *target, change, atom_len);
  holder_timestamp = target->timestamp;
  inner.last_joined = it;
  return true;
}

// Typing without a rollback: `change`, of one op estimated at `op_estimate`, joins its peer's
// last change as try_extend_last_change would, when it may and the block and its parsed changes
// are this store's alone. Returns the joined change's timestamp; none, with nothing changed,
// otherwise. The op is left in `change`, moved from when it was not merged.
std::optional<int64_t> try_join_keystroke(ChangeStoreInner& inner, int64_t interval, Change& change,
                                          size_t atom_len, uint64_t estimate,
                                          uint64_t op_estimate) {
  if (!inner.last_joined) return std::nullopt;
  const std::map<ID, SharedBlock>::iterator it = *inner.last_joined;
  if (it->first.peer != change.id.peer || !it->second.unique()) return std::nullopt;
  const ChangesBlock& block = *it->second;
  if (block.counter_range.end != change.id.counter) return std::nullopt;
  const auto* parsed = std::get_if<ChangesBlockContent::Changes>(&block.content.variant);
  if (parsed == nullptr || !parsed->changes.unique() || parsed->changes->empty()) {
    return std::nullopt;
  }
  const Change& last = parsed->changes->back();
  if (last.ops.empty() || !last.can_merge_right(change, interval)) return std::nullopt;
  const Op& op = change.ops[0];
  const Op& tail = last.ops.back();
  if (op.container != tail.container) return std::nullopt;
  if (block.estimated_size + estimate > kMaxBlockSize && !tail.is_mergable(op)) {
    return std::nullopt;
  }
  // Alone held, so `last` is the change to extend in place.
  ChangesBlock& mut_block = const_cast<ChangesBlock&>(block);
  Change& target = const_cast<Change&>(last);
  extend_ranges(mut_block, change, atom_len);
  if (!target.ops.push(std::move(const_cast<Op&>(op)))) mut_block.estimated_size += op_estimate;
  return target.timestamp;
}

// estimate_change_size(change) while it is at most `limit`; past that, some sum above it.
uint64_t estimate_change_size_past(const Change& change, uint64_t limit) {
  uint64_t size = dependency_cost(change);
  for (const Op& op : change.ops) {
    if (size > limit) break;
    size += estimate_op(op);
  }
  return size;
}

}  // namespace

void ParseFailures::record(const ID& block_id, const QuomError& error) {
  auto first = first_.lock();
  if (!first->has_value()) *first = std::pair<ID, std::string>{block_id, to_string(error)};
}

std::optional<QuomError> ParseFailures::corrupt_block_error() const {
  auto first = first_.lock();
  if (!first->has_value()) return std::nullopt;
  return QuomError::DecodeError{"cannot parse change block " + debug_string((*first)->first) +
                                ": " + (*first)->second};
}

uint64_t estimate_change_size(const Change& change) {
  uint64_t size = dependency_cost(change);
  for (const Op& op : change.ops) size += estimate_op(op);
  return size;
}

ChangeStore ChangeStore::new_mem(SharedArena arena,
                                 std::shared_ptr<std::atomic<int64_t>> merge_interval) {
  ChangeStore store;
  store.inner_ = std::make_shared<ChangeStoreMutex>();
  store.arena_ = std::move(arena);
  store.external_kv_ = std::make_shared<KvHandle>(std::make_unique<kv::MemKvStore>());
  store.external_vv_ = std::make_shared<sync::Mutex<VersionVector>>();
  store.merge_interval_ = std::move(merge_interval);
  store.root_history_names_ = std::make_shared<sync::Mutex<RootHistoryNamesState>>();
  store.parse_failures_ = std::make_shared<ParseFailures>();
  return store;
}

int64_t ChangeStore::insert_change_of_len(Change&& change, size_t atom_len, bool split, bool merge,
                                          ChangeStoreRollback* rollback, HeldStoreLock* held) {
  // A keystroke's change holds one op: its estimate without the loop.
  const bool one_op = change.ops.size() == 1;
  const uint64_t op_estimate = one_op ? estimate_op(change.ops[0]) : 0;
  // A change to be split is cut by insert_split, which weighs each op itself: here it is enough
  // to know that it passes the block size.
  const uint64_t estimate = one_op  ? dependency_cost(change) + op_estimate
                            : split ? estimate_change_size_past(change, kMaxBlockSize)
                                    : estimate_change_size(change);
  if (!split || estimate <= kMaxBlockSize) {
    // The change joins its peer's last one when it can, under the caller's hold of the lock or
    // the store's own.
    ChangeStoreInner* inner = held != nullptr ? held->held_for(*inner_) : nullptr;
    std::optional<sync::MutexGuard<ChangeStoreInner, sync::PairableLock>> own;
    if (inner == nullptr) {
      if (held != nullptr) held->let_go();
      own.emplace(inner_->lock());
      inner = &**own;
    }
    const int64_t interval = merge ? merge_interval_->load() : 0;
    if (one_op && rollback == nullptr) {
      if (std::optional<int64_t> joined =
              try_join_keystroke(*inner, interval, change, atom_len, estimate, op_estimate)) {
        return *joined;
      }
    }
    int64_t holder_timestamp = 0;
    if (try_extend_last_change(*inner, arena_, interval, change, atom_len, estimate, rollback,
                               holder_timestamp)) {
      return holder_timestamp;
    }
  }
  if (held != nullptr) held->let_go();
  record_root_names(change);
  if (split && estimate > kMaxBlockSize) return insert_split(std::move(change), rollback);
  return insert_normal(std::move(change), estimate, merge, rollback);
}

void ChangeStore::insert_new_block(ChangeStoreInner& inner, Change change, uint64_t estimate) {
  const ID id = change.id;
  inner.blocks.insert_or_assign(
      id, SharedBlock::make(ChangesBlock::from_change(std::move(change), estimate)));
}

int64_t ChangeStore::insert_normal(Change&& change, uint64_t estimate, bool merge,
                                   ChangeStoreRollback* rollback) const {
  const int64_t timestamp = change.timestamp;
  auto inner = inner_->lock();
  auto it = peer_block_before(inner->blocks, change.id);
  if (it == inner->blocks.end()) {
    insert_new_block(*inner, std::move(change), estimate);
    return timestamp;
  }
  if (it->second->counter_range.end != change.id.counter) {
    QUOM_PANIC("counter should be continuous");
  }
  if (rollback != nullptr) rollback->record_block_before_mutation(it->first, *it->second);

  ChangesBlock& block = it->second.make_mut();
  auto changes_or = block.content.changes_mut(arena_);
  if (!changes_or.ok()) {
    // The stored block cannot be parsed, so nothing can join it: keep the failure for
    // corrupt_block_error() and give the change a block of its own rather than lose it.
    parse_failures_->record(it->first, changes_or.error());
    insert_new_block(*inner, std::move(change), estimate);
    return timestamp;
  }
  std::vector<Change>& changes = **changes_or;
  const uint64_t total = block.estimated_size + estimate;
  const int64_t interval = merge ? merge_interval_->load() : 0;
  if (!changes.empty() && changes.back().can_merge_right(change, interval)) {
    if (fits_last_change(block, changes.back(), change, estimate)) {
      join_last_change(block, changes.back(), change, change.atom_len());
      return changes.back().timestamp;
    }
  } else if (total <= kMaxBlockSize) {
    block.estimated_size = total;
    extend_ranges(block, change, change.atom_len());
    changes.push_back(std::move(change));
    return timestamp;
  }
  insert_new_block(*inner, std::move(change), estimate);
  return timestamp;
}

int64_t ChangeStore::insert_split(Change&& change, ChangeStoreRollback* rollback) const {
  const auto budget = static_cast<int64_t>(kMaxBlockSize);
  const auto dep_cost = static_cast<int64_t>(dependency_cost(change));
  if (!change.ops.empty()) {
    // With very many dependencies the first piece may have no room for its first op, or for a
    // single atom of it: there is no sound cut, so the change is kept whole in a block of its own.
    const Op& first = change.ops[0];
    const int64_t room = budget - dep_cost;
    const std::optional<uint64_t> atom_cost = cut_atom_cost(first);
    if (static_cast<int64_t>(estimate_op(first)) > room &&
        (!atom_cost || room < static_cast<int64_t>(*atom_cost))) {
      const uint64_t estimate = estimate_change_size(change);
      auto inner = inner_->lock();
      auto it = peer_block_before(inner->blocks, change.id);
      if (it != inner->blocks.end() && it->second->counter_range.end != change.id.counter) {
        QUOM_PANIC("counter should be continuous");
      }
      const int64_t timestamp = change.timestamp;
      insert_new_block(*inner, std::move(change), estimate);
      return timestamp;
    }
  }

  // Each op's estimate, taken once: it decides the cuts and, summed, each piece's estimate.
  std::vector<uint64_t> estimates;
  estimates.reserve(change.ops.size());
  for (const Op& op : change.ops) estimates.push_back(estimate_op(op));

  Change piece = empty_piece(change.id, change.lamport, change.deps, change);
  int64_t running = dep_cost;
  // estimate_change_size(piece) while `exact` holds: the dependencies plus each op pushed.
  uint64_t piece_estimate = static_cast<uint64_t>(dep_cost);
  bool exact = true;
  size_t recorded_len = 0;
  size_t recorded_pieces = 0;
  int64_t holder_timestamp = change.timestamp;
  auto record_piece = [&] {
    recorded_len += piece.atom_len();
    ++recorded_pieces;
    // The piece stays in the history as it is: without room left by a cut op's head.
    if (piece.ops.capacity() != piece.ops.size()) piece.ops.shrink_to_fit();
    const uint64_t estimate = exact ? piece_estimate : estimate_change_size(piece);
    holder_timestamp = insert_normal(std::move(piece), estimate, false, rollback);
  };
  auto close_piece = [&] {
    const size_t len = piece.atom_len();
    Change next =
        empty_piece(ID{change.id.peer, static_cast<Counter>(piece.ctr_end())},
                    static_cast<Lamport>(piece.lamport + len), Frontiers(piece.id_last()), change);
    record_piece();
    piece = std::move(next);
    running = 4;
    piece_estimate = 4;
    exact = true;
  };
  auto push = [&](Op&& op, uint64_t estimate) {
    if (piece.ops.push(std::move(op))) exact = false;  // merged: its estimate is its own
    piece_estimate += estimate;
  };
  // Room for the whole ops from `at` on that will join the piece about to start, the first of
  // them estimated `first` (a cut op's tail differs from the op's own): a piece grown op by op
  // would move them several times over, then once more to drop the room left.
  auto reserve_piece = [&](size_t at, int64_t first) {
    size_t count = 1;
    int64_t used = running + first;
    for (size_t j = at + 1; j < estimates.size(); ++j) {
      const auto estimate = static_cast<int64_t>(estimates[j]);
      if (estimate >= budget - used) break;
      used += estimate;
      ++count;
    }
    piece.ops.reserve(count);
  };
  const size_t change_len = change.atom_len();
  size_t index = 0;
  // The ops move into the pieces: the change is the caller's to drop, and its ops' values and
  // references need not be copied for that.
  change.ops.drain([&](Op&& whole) {
    const size_t at = index++;
    auto estimate = static_cast<int64_t>(estimates[at]);
    if (!piece.ops.empty() && estimate >= budget - running) close_piece();
    if (estimate <= budget - running) {
      if (piece.ops.empty()) reserve_piece(at, estimate);
      // Neighbours in a change do not merge (they would have when it was built), so a whole op
      // goes in as it is: no merge test, and no move through a temporary.
      piece.ops.emplace_unmerged(std::move(whole));
      piece_estimate += static_cast<uint64_t>(estimate);
      running += estimate;
      return;
    }
    // Too large for the room left in a piece that has just started: it is cut below.
    Op op = std::move(whole);
    while (true) {
      if (!piece.ops.empty() && estimate >= budget - running) close_piece();
      const int64_t left = budget - running;
      if (estimate <= left) {
        if (piece.ops.empty()) reserve_piece(at, estimate);
        push(std::move(op), static_cast<uint64_t>(estimate));
        running += estimate;
        break;
      }
      // Only inserts get here (other ops are at most a few bytes); the head takes what fits.
      const std::optional<uint64_t> atom_cost = cut_atom_cost(op);
      QUOM_CHECK(atom_cost.has_value() && left >= static_cast<int64_t>(*atom_cost));
      const size_t head = static_cast<size_t>(left) / *atom_cost;
      if (head >= op.atom_len()) {  // multi-byte text: every atom fits
        push(std::move(op), static_cast<uint64_t>(estimate));
        close_piece();
        break;
      }
      Op tail = op.slice(head, op.atom_len());
      Op first = op.slice(0, head);
      const uint64_t first_estimate = estimate_op(first);
      push(std::move(first), first_estimate);
      close_piece();
      op = std::move(tail);
      estimate = static_cast<int64_t>(estimate_op(op));
    }
  });
  // A piece without ops is recorded only when it is the whole change. An empty piece after a
  // closed one would be an empty block under the next counter, which the peer's next change then
  // skips (it joins the block before it), leaving the empty block as the peer's last one.
  if (!piece.ops.empty() || recorded_pieces == 0) record_piece();
  if (recorded_len != change_len) {
    QUOM_PANIC("assertion failed: the pieces of a split change add up to the change");
  }
  return holder_timestamp;
}

std::optional<Result<SharedBlock, BlockLoadError>> ChangeStore::parse_cached_block(
    std::map<ID, SharedBlock>& blocks, const SharedArena& arena, const ID& id) {
  auto it = blocks.upper_bound(id);
  if (it == blocks.begin()) return std::nullopt;
  --it;
  if (it->first.peer != id.peer || id.counter >= it->second->counter_range.end) {
    return std::nullopt;
  }
  if (auto parsed = ChangesBlock::ensure_changes(it->second, arena); !parsed.ok()) {
    return Result<SharedBlock, BlockLoadError>(
        err(BlockLoadError{it->first, std::move(parsed).error()}));
  }
  return Result<SharedBlock, BlockLoadError>(it->second);
}

Result<std::optional<SharedBlock>, BlockLoadError> ChangeStore::load_parsed_block(
    const ID& id) const {
  return load_parsed_block_in(*inner_, *external_kv_, arena_, id);
}

std::optional<BlockChangeRef> ChangeStore::get_change(const ID& id) const {
  auto loaded = load_parsed_block(id);
  if (!loaded.ok()) {
    parse_failures_->record(loaded.error().block_id, loaded.error().error);
    return std::nullopt;
  }
  if (!*loaded) return std::nullopt;
  SharedBlock block = std::move(**loaded);
  ChangeIndexSearch found = block->get_change_index_by_counter(id.counter);
  if (!found.found) {
    // Only parsed bytes can disagree with their own header's range.
    parse_failures_->record(block->id(), QuomError::DecodeDataCorruptionError{});
    return std::nullopt;
  }
  return BlockChangeRef{std::move(block), found.index};
}

std::optional<QuomError> ChangeStore::corrupt_block_error() const {
  return parse_failures_->corrupt_block_error();
}

bool ChangeStore::may_have_unparsed_bodies() const {
  return inner_->lock()->may_have_unparsed_bodies;
}

CreatorResolver ChangeStore::creator_resolver() const {
  std::weak_ptr<ChangeStoreMutex> weak_inner = inner_;
  std::weak_ptr<KvHandle> weak_kv = external_kv_;
  std::shared_ptr<ParseFailures> failures = parse_failures_;
  return [weak_inner, weak_kv, failures](const SharedArena& arena, ID id) -> uint8_t {
    std::shared_ptr<ChangeStoreMutex> inner = weak_inner.lock();
    std::shared_ptr<KvHandle> kv = weak_kv.lock();
    if (!inner || !kv) return 1;
    auto loaded = load_parsed_block_in(*inner, *kv, arena, id);
    if (!loaded.ok()) {
      failures->record(loaded.error().block_id, loaded.error().error);
      return 2;
    }
    return *loaded ? 0 : 1;
  };
}

DagNodeSource ChangeStore::dag_node_source() const {
  DagNodeSource source;
  source.get_dag_nodes_that_contains = [store = *this](const ID& id) {
    return store.get_dag_nodes_that_contains(id);
  };
  source.get_last_dag_nodes_for_peer = [store = *this](PeerID peer) {
    return store.get_last_dag_nodes_for_peer(peer);
  };
  source.corrupt_block_error = [store = *this] { return store.corrupt_block_error(); };
  return source;
}

}  // namespace quom
