// Moving a change store's history between its in-memory blocks, its key-value store and bytes.
//
// Key-value layout of an op-log section (every key and value a byte string):
//   "vv"        version vector of the history held (VersionVector::encode)
//   "fr"        frontiers of that version (Frontiers::encode)
//   "sv", "sf"  only in a shallow history: the start version vector and frontiers
//   12 bytes    one changes block, keyed by its first id (block_key.h)
//
// Updates body (encode_blocks_in_store), per in-memory block in key order:
//   byte length   unsigned LEB128
//   block bytes
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "base/byte_writer.h"
#include "base/panic.h"
#include "quom-internal/oplog/change_store/block_key.h"
#include "quom-internal/oplog/change_store/change_store.h"
#include "quom-internal/oplog/change_store/stored_history_check.h"

namespace quom {
namespace {

constexpr std::string_view kVvKey = "vv";
constexpr std::string_view kMetaFrontiersKey = "fr";
constexpr std::string_view kStartVvKey = "sv";
constexpr std::string_view kStartFrontiersKey = "sf";

void set_meta(kv::KvStore& store, std::string_view key, const Bytes& value) {
  QUOM_CHECK(store.set(as_bytes(key), kv::SharedBytes(value)).ok());  // a fixed short key
}

// The meta entry's bytes; an absent entry reads as empty.
Bytes get_meta(ChangeStore::KvHandle& kv_mutex, std::string_view key) {
  auto kv = kv_mutex.lock();
  std::optional<kv::SharedBytes> value = (*kv)->get(as_bytes(key));
  return value ? value->to_bytes() : Bytes{};
}

QuomError corruption() {
  return QuomError::DecodeDataCorruptionError{};
}

// The part [from, to) of a change at `counter` of `len` atoms that lies between two counters.
std::pair<size_t, size_t> cut_between(int64_t counter, size_t len, Counter start, Counter end) {
  const auto n = static_cast<int64_t>(len);
  const int64_t from = std::min(n, std::max<int64_t>(0, start - counter));
  const int64_t to = std::min(n, std::max<int64_t>(0, end - counter));
  return {static_cast<size_t>(from), static_cast<size_t>(to)};
}

}  // namespace

void ChangeStore::flush_and_compact(const VersionVector& vv, const Frontiers& frontiers) const {
  auto kv = external_kv_->lock();
  auto inner = inner_->lock();
  auto external_vv = external_vv_->lock();
  kv::KvStore& store = **kv;
  for (auto& [id, block] : inner->blocks) {
    if (block->flushed) continue;
    const BlockKey key = block_key(id);
    const Counter start = block->counter_range.start;
    const Counter end = block->counter_range.end;
    const Counter stored = external_vv->get(id.peer);
    if (stored >= end) {
      QUOM_PANIC(fmt::format("Peer={} Block Counter Range=({}, {}), counter_start={}", id.peer,
                             start, end, stored));
    }
    if (stored > start && !store.get(key).has_value()) {
      QUOM_PANIC("assertion failed: store.get(&id_bytes).is_some()");
    }
    external_vv->set(id.peer, end);
    ChangesBlockBytes bytes = ChangesBlock::to_bytes(block, arena_);
    QUOM_CHECK(store.set(key, kv::SharedBytes(*bytes.bytes())).ok());  // a 12-byte key
    block.make_mut().flushed = true;
  }
  if (inner->start_vv.empty() && !(*external_vv == vv)) {
    QUOM_PANIC(fmt::format("assertion `left == right` failed\n  left: {}\n right: {}",
                           external_vv->debug_string(), vv.debug_string()));
  }
  set_meta(store, kVvKey, vv.encode());
  set_meta(store, kMetaFrontiersKey, frontiers.encode());
}

Bytes ChangeStore::encode_all(const VersionVector& vv, const Frontiers& frontiers) const {
  flush_and_compact(vv, frontiers);
  auto kv = external_kv_->lock();
  return (*kv)->export_all().to_bytes();
}

Bytes ChangeStore::export_from(const VersionVector& start_vv, const Frontiers& start_frontiers,
                               const VersionVector& latest_vv,
                               const Frontiers& latest_frontiers) const {
  ChangeStore out = new_mem(arena_, merge_interval_);
  for (const IdSpan& span : latest_vv.sub_iter(start_vv)) {
    auto ranges = iter_blocks_inner(span, /*strict=*/false);
    if (!ranges.ok()) continue;  // not strict: unreadable blocks are skipped, never an error
    const Counter start = start_vv.get(span.peer);
    const Counter end = latest_vv.get(span.peer);
    for (const BlockChangeRef& ref : iter_changes(*ranges)) {
      const Change& change = *ref;
      auto [from, to] = cut_between(change.id.counter, change.atom_len(), start, end);
      if (from == to) continue;
      out.insert_change_inner(change.slice(from, to), /*split=*/false, /*merge=*/false);
    }
  }
  {
    auto kv = out.external_kv_->lock();
    set_meta(**kv, kStartVvKey, start_vv.encode());
    set_meta(**kv, kStartFrontiersKey, start_frontiers.encode());
    auto inner = out.inner_->lock();
    inner->start_frontiers = start_frontiers;
    inner->start_vv = ImVersionVector::from_vv(start_vv);
  }
  out.flush_and_compact(latest_vv, latest_frontiers);
  auto kv = out.external_kv_->lock();
  return (*kv)->export_all().to_bytes();
}

Result<StoredVersions, QuomError> ChangeStore::import_all(BytesView bytes) const {
  std::unique_ptr<kv::KvStore> before;
  {
    auto kv = external_kv_->lock();
    if ((*kv)->len() >= 3) QUOM_PANIC("kv store should be empty when using decode_all");
    before = (*kv)->clone_store();
    auto imported = (*kv)->import_all(kv::SharedBytes::copy_of(bytes));
    if (!imported.ok()) return err(QuomError::DecodeError{std::move(imported).error()});
  }
  auto versions = read_stored_versions();
  if (!versions.ok()) {
    // A refused import leaves the store as it was.
    *external_kv_->lock() = std::move(before);
    return err(std::move(versions).error());
  }
  root_history_names_->lock()->variant = RootHistoryNamesState::NotScanned{};
  StoredVersions out = std::move(versions).value();
  inner_->lock()->may_have_unparsed_bodies = !out.vv.empty();
  *external_vv_->lock() = out.vv;
  if (out.start) {
    auto inner = inner_->lock();
    inner->start_frontiers = out.start->second;
    inner->start_vv = ImVersionVector::from_vv(out.start->first);
  }
  return out;
}

Result<StoredVersions, QuomError> ChangeStore::read_stored_versions() const {
  auto vv = VersionVector::decode(get_meta(*external_kv_, kVvKey));
  if (!vv.ok()) return err(corruption());
  VersionVector start_vv;
  if (Bytes sv = get_meta(*external_kv_, kStartVvKey); !sv.empty()) {
    auto decoded = VersionVector::decode(sv);
    if (!decoded.ok()) return err(corruption());
    start_vv = std::move(decoded).value();
  }
  auto frontiers = Frontiers::decode(get_meta(*external_kv_, kMetaFrontiersKey));
  if (!frontiers.ok()) return err(corruption());
  Frontiers start_frontiers;
  if (Bytes sf = get_meta(*external_kv_, kStartFrontiersKey); !sf.empty()) {
    auto decoded = Frontiers::decode(sf);
    if (!decoded.ok()) return err(corruption());
    start_frontiers = std::move(decoded).value();
  }
  QUOM_TRY(
      check_stored_history(**external_kv_->lock(), *vv, start_vv, *frontiers, start_frontiers));

  StoredVersions out{std::move(vv).value(), std::move(frontiers).value(), std::nullopt};
  if (!start_vv.empty()) out.start.emplace(std::move(start_vv), std::move(start_frontiers));
  return out;
}

bool ChangeStore::contains_encoded_block(const ID& id, BytesView bytes) const {
  auto kv = external_kv_->lock();
  auto inner = inner_->lock();
  auto equal = [&](BytesView held) { return std::ranges::equal(held, bytes); };
  if (auto it = inner->blocks.find(id); it != inner->blocks.end()) {
    const ChangesBlockBytes* held = it->second->content.bytes();
    return held != nullptr && equal(*held->bytes());
  }
  std::optional<kv::SharedBytes> stored = (*kv)->get(block_key(id));
  return stored.has_value() && equal(stored->view());
}

void encode_blocks_in_store(ChangeStore store, const SharedArena& arena, Bytes& output) {
  ByteWriter writer(std::move(output));
  {
    auto inner = store.inner().lock();
    for (auto& [id, block] : inner->blocks) {
      ChangesBlockBytes bytes = ChangesBlock::to_bytes(block, arena);
      writer.byte_string(*bytes.bytes());
    }
  }
  output = writer.take();
}

}  // namespace quom
