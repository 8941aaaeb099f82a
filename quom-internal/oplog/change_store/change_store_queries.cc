// The change store's lookups beyond a single id: range loading, span iteration, causal-graph
// nodes and the Lamport search.
#include <limits>

#include "base/panic.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/oplog/change_store/block_key.h"
#include "quom-internal/oplog/change_store/change_store.h"
#include "quom-internal/oplog/change_store/change_store_scan.h"

namespace quom {
namespace {

using change_store_detail::block_from_value;
using change_store_detail::last_block_entry_at_or_before;
using Blocks = std::map<ID, SharedBlock>;

constexpr Counter kCounterMax = std::numeric_limits<Counter>::max();
// Blocks whose Lamport start lies this close above the target are stepped over one by one.
constexpr int64_t kStepLamportGap = 32768;
// A window this narrow is stepped through rather than halved further.
constexpr int64_t kStepWindow = 4096;
constexpr int kMaxProbes = 128;

kv::Bound kv_bound(const IdBound& b) {
  switch (b.kind) {
    case IdBound::Kind::kIncluded:
      return kv::Bound::included(block_key(b.id));
    case IdBound::Kind::kExcluded:
      return kv::Bound::excluded(block_key(b.id));
    case IdBound::Kind::kUnbounded:
      break;
  }
  return kv::Bound::unbounded();
}

// The last block of `peer` whose first counter is below `bound`. REQUIRES: bound fits a Counter.
Blocks::iterator last_peer_block_below(Blocks& blocks, PeerID peer, int64_t bound) {
  auto it = blocks.lower_bound(ID{peer, static_cast<Counter>(bound)});
  if (it == blocks.begin()) return blocks.end();
  --it;
  return it->first.peer == peer ? it : blocks.end();
}

// The last block whose key is at most `id`.
Blocks::iterator last_block_at_or_before(Blocks& blocks, const ID& id) {
  auto it = blocks.upper_bound(id);
  if (it == blocks.begin()) return blocks.end();
  return std::prev(it);
}

}  // namespace

Result<void, QuomError> ChangeStore::try_ensure_id_lte(const ID& id) const {
  auto kv = external_kv_->lock();
  auto inner = inner_->lock();
  std::optional<change_store_detail::BlockEntry> entry = last_block_entry_at_or_before(**kv, id);
  if (!entry || entry->id.peer != id.peer || inner->blocks.contains(entry->id)) return {};
  auto block = block_from_value(entry->entry.value);
  if (!block.ok()) {
    parse_failures_->record(entry->id, block.error());
    return err(*parse_failures_->corrupt_block_error());
  }
  inner->blocks.emplace(entry->id, std::move(block).value());
  return {};
}

Result<void, QuomError> ChangeStore::load_blocks_in_range(const IdBound& start, const IdBound& end,
                                                          bool strict) const {
  std::optional<ID> start_id;
  IdBound from = start;
  if (start.kind == IdBound::Kind::kExcluded) {
    const Counter c = start.id.counter == kCounterMax ? kCounterMax : start.id.counter + 1;
    from = IdBound::included(ID{start.id.peer, c});
  }
  if (from.kind == IdBound::Kind::kIncluded) start_id = from.id;

  bool start_block_found = false;
  {
    auto kv = external_kv_->lock();
    auto inner = inner_->lock();
    const kv::Bound lo = kv_bound(from);
    const kv::Bound hi = kv_bound(end);
    if (!kv::is_empty_range(lo, hi)) {
      auto scan = (*kv)->scan(lo, hi);
      while (std::optional<kv::KvEntry> e = scan->next()) {
        std::optional<ID> id = id_of_block_key(e->key);
        if (!id) continue;
        if (start_id && *id == *start_id) start_block_found = true;
        if (inner->blocks.contains(*id)) continue;
        auto block = block_from_value(e->value);
        if (!block.ok()) {
          parse_failures_->record(*id, block.error());
          if (strict) return err(*parse_failures_->corrupt_block_error());
          continue;
        }
        inner->blocks.emplace(*id, std::move(block).value());
      }
    }
  }
  if (start_id && !start_block_found) {
    // The block reaching into the range from below.
    auto below = try_ensure_id_lte(*start_id);
    if (strict && !below.ok()) return below;
  }
  return {};
}

Result<std::vector<BlockChangeRange>, QuomError> ChangeStore::iter_blocks_inner(const IdSpan& span,
                                                                                bool strict) const {
  const Counter s = span.counter.start;
  const Counter e = span.counter.end;
  if (s == e) return std::vector<BlockChangeRange>{};
  if (s > e) QUOM_PANIC("assertion failed: id_span.counter.start < id_span.counter.end");
  const PeerID p = span.peer;
  auto loaded = load_blocks_in_range(IdBound::included({p, s}), IdBound::excluded({p, e}), strict);
  if (strict && !loaded.ok()) return err(std::move(loaded).error());

  std::vector<BlockChangeRange> out;
  auto inner = inner_->lock();
  Blocks& blocks = inner->blocks;
  auto it = last_block_at_or_before(blocks, ID{p, s});
  if (it == blocks.end() || it->first.peer != p) it = blocks.lower_bound(ID{p, s});
  for (; it != blocks.end() && it->first < ID{p, e}; ++it) {
    if (it->second->counter_range.end < s) continue;
    if (auto parsed = ChangesBlock::ensure_changes(it->second, arena_); !parsed.ok()) {
      parse_failures_->record(it->first, parsed.error());
      if (strict) return err(*parse_failures_->corrupt_block_error());
      continue;
    }
    const ChangesBlock& block = *it->second;
    size_t from = 0;
    size_t to = block.changes().size();
    if (block.counter_range.start < s || block.counter_range.end > e) {
      from = block.get_change_index_by_counter(s).index;
      ChangeIndexSearch last = block.get_change_index_by_counter(e - 1);
      to = last.found ? last.index + 1 : last.index;
    }
    if (from < to) out.push_back({it->second, from, to});
  }
  return out;
}

std::vector<BlockChangeRef> ChangeStore::iter_changes(const std::vector<BlockChangeRange>& ranges) {
  std::vector<BlockChangeRef> out;
  for (const BlockChangeRange& r : ranges) {
    for (size_t i = r.from; i < r.to; ++i) out.push_back({r.block, i});
  }
  return out;
}

void ChangeStore::visit_all_changes(const std::function<void(const Change&)>& visit) const {
  (void)load_blocks_in_range(IdBound::unbounded(), IdBound::unbounded(), false);
  auto inner = inner_->lock();
  for (auto& [key, block] : inner->blocks) {
    if (auto parsed = ChangesBlock::ensure_changes(block, arena_); !parsed.ok()) {
      parse_failures_->record(key, parsed.error());
      continue;
    }
    for (const Change& c : block->changes()) visit(c);
  }
  if (!parse_failures_->corrupt_block_error()) inner->may_have_unparsed_bodies = false;
}

std::optional<std::vector<AppDagNode>> ChangeStore::get_dag_nodes_that_contains(
    const ID& id) const {
  (void)load_blocks_in_range(IdBound::included(id), IdBound::included(id), false);
  SharedBlock block;
  {
    auto inner = inner_->lock();
    auto it = last_block_at_or_before(inner->blocks, id);
    if (it == inner->blocks.end() || it->first.peer != id.peer ||
        !it->second->counter_range.contains(id.counter)) {
      return std::nullopt;
    }
    block = it->second;
  }
  return block->iter_dag_nodes();
}

std::optional<std::vector<AppDagNode>> ChangeStore::get_last_dag_nodes_for_peer(PeerID peer) const {
  (void)try_ensure_id_lte(ID{peer, kCounterMax});
  SharedBlock block;
  {
    auto inner = inner_->lock();
    auto it = last_block_at_or_before(inner->blocks, ID{peer, kCounterMax});
    if (it == inner->blocks.end() || it->first.peer != peer) return std::nullopt;
    block = it->second;
  }
  return block->iter_dag_nodes();
}

std::optional<BlockChangeRef> ChangeStore::get_change_by_lamport_lte(PeerID peer,
                                                                     Lamport lamport) const {
  auto kv = external_kv_->lock();
  auto inner = inner_->lock();
  Blocks& blocks = inner->blocks;
  const int64_t target = lamport;

  // Parses the block in place and finds the change in it.
  auto answer = [&](Blocks::iterator it) -> std::optional<BlockChangeRef> {
    if (auto parsed = ChangesBlock::ensure_changes(it->second, arena_); !parsed.ok()) {
      parse_failures_->record(it->first, parsed.error());
      return std::nullopt;
    }
    std::optional<size_t> index = it->second->get_change_index_by_lamport_lte(lamport);
    if (!index) return std::nullopt;
    return BlockChangeRef{it->second, *index};
  };

  // Counters grow with Lamport times within a peer, so the search narrows a counter window.
  int64_t lo = 0;
  int64_t hi = kCounterMax;
  bool stepping = true;
  int probes = 0;
  while (true) {
    if (stepping) {
      auto it = last_peer_block_below(blocks, peer, hi);
      bool halve = false;
      while (it != blocks.end() && it->first.counter >= lo) {
        const ChangesBlock& b = *it->second;
        if (target < int64_t{b.lamport_range.first}) {
          hi = b.counter_range.start;
          if (int64_t{b.lamport_range.first} - target > kStepLamportGap) {
            halve = true;
            break;
          }
          it = last_peer_block_below(blocks, peer, hi);
          continue;
        }
        // Within a peer a change's Lamport time is at least its predecessor's end, so a target
        // below this block's end is answered here, and so is one that falls short of the block
        // met just above, when nothing lies between the two. Past the last block in memory a
        // stored block may still follow: the key-value store is asked below.
        if (target < int64_t{b.lamport_range.second} || hi == b.counter_range.end) {
          return answer(it);
        }
        break;
      }
      if (!halve) break;
      stepping = false;
    }
    if (++probes > kMaxProbes) break;
    const int64_t mid = (lo + hi) / 2;
    auto it = last_peer_block_below(blocks, peer, mid);
    if (it == blocks.end()) {
      lo = mid;
      if (hi - lo <= kStepWindow) stepping = true;
      continue;
    }
    const ChangesBlock& b = *it->second;
    if (target < int64_t{b.lamport_range.first}) {
      hi = mid;
    } else if (target >= int64_t{b.lamport_range.second}) {
      lo = mid;
    } else {
      return answer(it);
    }
  }

  // Fall back to the key-value store, below the window's end.
  auto candidate = last_peer_block_below(blocks, peer, hi);
  while (candidate != blocks.end() && target < int64_t{candidate->second->lamport_range.first}) {
    candidate = last_peer_block_below(blocks, peer, candidate->first.counter);
  }
  const kv::Bound from = kv::Bound::included(block_key(ID{peer, 0}));
  const kv::Bound to = kv::Bound::excluded(block_key(ID{peer, static_cast<Counter>(hi)}));
  if (!kv::is_empty_range(from, to)) {
    auto scan = (*kv)->scan(from, to);
    while (std::optional<kv::KvEntry> e = scan->next_back()) {
      std::optional<ID> id = id_of_block_key(e->key);
      if (!id) continue;
      auto range = decode_block_range(e->value);
      if (!range.ok()) {
        parse_failures_->record(*id, range.error());
        continue;
      }
      if (int64_t{range->lamport_start} > target) continue;
      if (candidate != blocks.end() && candidate->first.counter >= range->counter.start) {
        return answer(candidate);
      }
      auto made = block_from_value(e->value);
      if (!made.ok()) {
        parse_failures_->record(*id, made.error());
        return std::nullopt;
      }
      SharedBlock block = std::move(made).value();
      if (auto parsed = ChangesBlock::ensure_changes(block, arena_); !parsed.ok()) {
        parse_failures_->record(*id, parsed.error());
        return std::nullopt;
      }
      auto inserted = blocks.insert_or_assign(*id, std::move(block)).first;
      return answer(inserted);
    }
  }
  if (candidate != blocks.end()) return answer(candidate);
  return std::nullopt;
}

}  // namespace quom
