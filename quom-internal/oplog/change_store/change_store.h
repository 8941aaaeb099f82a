// ChangeStore: the whole history of one document, as blocks of one peer's consecutive changes.
// Blocks live in an in-memory map and, as bytes under 12-byte keys (block_key.h), in a key-value
// store; they are loaded into memory and parsed only when a lookup needs them.
//
//   ChangeStore store = ChangeStore::new_mem(arena, merge_interval);
//   store.insert_change_inner(std::move(change), /*split=*/true, /*merge=*/true);
//   if (std::optional<BlockChangeRef> c = store.get_change(id)) use((*c)->lamport);
//   else if (auto e = store.corrupt_block_error()) report(*e);  // history is damaged
//
// A ChangeStore is a cheap handle: copies share everything. Every operation takes its own locks,
// in this order: root_history_names (alone or first), external_kv, inner, external_vv, and
// parse_failures last; the arena's locks inside inner. Lookups never fail for a missing change:
// they answer none, and a block that cannot be decoded or parsed is recorded in parse_failures so
// that corrupt_block_error() can tell the caller why.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/function_ref.h"
#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-common/internal_string.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/change/change.h"
#include "quom-internal/dag/app_dag_node.h"
#include "quom-internal/dag/dag_node_source.h"
#include "quom-internal/oplog/change_store/change_store_rollback.h"
#include "quom-internal/oplog/change_store/changes_block.h"
#include "quom-internal/sync/mutex.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/im_version_vector.h"
#include "quom-internal/version/version_vector.h"
#include "quom-kv-store/kv_store.h"
#include "quom-kv-store/kv_types.h"

namespace quom {

// The budget of one block, in estimated bytes.
inline constexpr uint64_t kMaxBlockSize = 4096;
// Root names beyond this many bytes in total make the store give up tracking them.
inline constexpr uint64_t kMaxRootNameBytes = 262144;

struct ChangeStoreInner {
  Frontiers start_frontiers;         // where a shallow history starts; empty for a full one
  ImVersionVector start_vv;          // the same start as a version vector
  std::map<ID, SharedBlock> blocks;  // keyed by each block's first change id
  // The block the last change joined (try_extend_last_change), so that the next keystroke finds
  // it without a search. Every removal of blocks drops it (forget_blocks).
  std::optional<std::map<ID, SharedBlock>::iterator> last_joined;
  bool emptied_after_failed_import = false;

  // Remove blocks, and the hint with them: those `drop` selects, or the one under `key`.
  template <class Pred>
  void forget_blocks(Pred&& drop) {
    last_joined.reset();
    std::erase_if(blocks, std::forward<Pred>(drop));
  }
  void forget_block(const ID& key) {
    last_joined.reset();
    blocks.erase(key);
  }
  bool may_have_unparsed_bodies = false;
};

// A block that could not be decoded or parsed, and why.
struct BlockLoadError {
  ID block_id;
  QuomError error;
};

// The first block that failed to decode or parse; later failures are ignored.
class ParseFailures {
 public:
  void record(const ID& block_id, const QuomError& error);
  // DecodeError "cannot parse change block <id>: <message>", or none while nothing failed.
  std::optional<QuomError> corrupt_block_error() const;

 private:
  mutable sync::Mutex<std::optional<std::pair<ID, std::string>>> first_;
};

struct RootHistoryNamesState {
  struct NotScanned {};
  struct Known {
    uint64_t total_name_bytes = 0;
    std::set<InternalString> names;
  };
  struct Unavailable {};
  // NotScanned, Known, Unavailable, in this order.
  std::variant<NotScanned, Known, Unavailable> variant;
};

// Adds a root container's name to `names`: true with nothing recorded for a normal container, a
// mergeable child's root name or a name already there; false, with nothing changed, when the total
// would pass kMaxRootNameBytes.
bool record_root_name(std::set<InternalString>& names, uint64_t& total, const ContainerID& id);

// The estimate a change adds to a block: 4 bytes per dependency (at least 4) plus each op's
// estimate for its container's kind.
uint64_t estimate_change_size(const Change& change);

// Where a range of block keys starts or ends.
struct IdBound {
  enum class Kind : uint8_t { kUnbounded, kIncluded, kExcluded };
  Kind kind = Kind::kUnbounded;
  ID id;

  static IdBound unbounded() { return {}; }
  static IdBound included(ID id) { return {Kind::kIncluded, id}; }
  static IdBound excluded(ID id) { return {Kind::kExcluded, id}; }
};

// One block and the change indexes [from, to) of it that a span covers.
struct BlockChangeRange {
  SharedBlock block;
  size_t from = 0;
  size_t to = 0;
};

// What an op-log section holds: its version, and where it starts when it is a shallow history.
struct StoredVersions {
  VersionVector vv;
  Frontiers frontiers;
  // The start version vector and frontiers; none for a full history.
  std::optional<std::pair<VersionVector, Frontiers>> start;
};

// The lock of a store's blocks. A document's locks are bits of its first store's lock word, so
// that a typed character's commit takes the four in one atomic step (HeldStoreLock).
using ChangeStoreMutex = sync::Mutex<ChangeStoreInner, sync::PairableLock>;

// A store's inner lock, held by a caller that took it in one step with the document's locks. The
// store works under it instead of taking its own, and lets it go before it takes any lock of its
// own, or when it is not this store's lock (a replaced store's).
class HeldStoreLock {
 public:
  // `inner` is the value of `mutex`, held; `release` lets it go alone.
  HeldStoreLock(ChangeStoreInner* inner, const ChangeStoreMutex* mutex, FunctionRef<void()> release)
      : inner_(inner), mutex_(mutex), release_(release) {}
  HeldStoreLock(const HeldStoreLock&) = delete;
  HeldStoreLock& operator=(const HeldStoreLock&) = delete;

  // The held value when `mutex` is the lock held; none once let go.
  ChangeStoreInner* held_for(const ChangeStoreMutex& mutex) const {
    return &mutex == mutex_ ? inner_ : nullptr;
  }
  // Releases the lock, once; the caller's guard then holds the rest.
  void let_go() {
    if (inner_ == nullptr) return;
    inner_ = nullptr;
    release_();
  }

 private:
  ChangeStoreInner* inner_;
  const ChangeStoreMutex* mutex_;
  FunctionRef<void()> release_;
};

class ChangeStore {
 public:
  using KvHandle = sync::Mutex<std::unique_ptr<kv::KvStore>>;

  // An empty store over a fresh memory store. `merge_interval` (seconds) is shared with the
  // document's settings and read on every merge.
  static ChangeStore new_mem(SharedArena arena,
                             std::shared_ptr<std::atomic<int64_t>> merge_interval);

  // Records a change of history. It joins its peer's last in-memory block, is folded into that
  // block's last change when Change::can_merge_right allows (with the merge interval when `merge`,
  // else 0), or starts a new block when the block's budget would be passed. With `split`, a
  // change estimated above kMaxBlockSize is cut into pieces that each fit a block. Blocks touched
  // are first recorded in `rollback`, when given. Stops the process with "counter should be
  // continuous" when the change does not start at its peer's last in-memory block's end.
  // A change that joins its peer's last change is only read (typing records each keystroke so),
  // so `change` may be left as it was; otherwise it is moved from. Returns the timestamp of the
  // stored change that now holds the change's last id (that of the change it joined, if any).
  int64_t insert_change_inner(Change&& change, bool split, bool merge,
                              ChangeStoreRollback* rollback = nullptr) {
    const size_t atom_len = change.atom_len();
    return insert_change_of_len(std::move(change), atom_len, split, merge, rollback);
  }
  // The same, for a caller that knows the change's atom length (a transaction counts its ops).
  // With `held`, the caller's hold of this store's lock serves where the change joins its peer's
  // last one; it is let go otherwise, before the store takes its locks. REQUIRES: atom_len ==
  // change.atom_len().
  int64_t insert_change_of_len(Change&& change, size_t atom_len, bool split, bool merge,
                               ChangeStoreRollback* rollback = nullptr,
                               HeldStoreLock* held = nullptr);
  // Records a copy of `change`.
  int64_t insert_change_inner(const Change& change, bool split, bool merge,
                              ChangeStoreRollback* rollback = nullptr) {
    return insert_change_inner(Change(change), split, merge, rollback);
  }

  // The change holding `id`, loading and parsing its block when needed; none when absent or its
  // block cannot be read (then recorded in the parse failures).
  std::optional<BlockChangeRef> get_change(const ID& id) const;
  // The parsed block holding `id`, none, or the block that failed.
  Result<std::optional<SharedBlock>, BlockLoadError> load_parsed_block(const ID& id) const;
  // In `blocks`: not in memory (none), the parsed block holding `id`, or the block that failed
  // to parse. A block parsed here stays parsed in the map.
  static std::optional<Result<SharedBlock, BlockLoadError>> parse_cached_block(
      std::map<ID, SharedBlock>& blocks, const SharedArena& arena, const ID& id);

  std::optional<QuomError> corrupt_block_error() const;
  bool may_have_unparsed_bodies() const;
  // Whether stored or recorded history may create or edit a root container of one of `names`.
  bool old_history_may_touch_root_names(const std::set<InternalString>& names) const;

  // The callback the arena calls to load the block that created a container: 0 loaded, 1 not
  // there (or the store is gone), 2 the block cannot be read (recorded). Holds the store weakly.
  CreatorResolver creator_resolver() const;
  // The causal graph's view of this store.
  DagNodeSource dag_node_source() const;

  // Range, span, causal-graph and Lamport lookups (change_store_queries.cc).

  // Makes sure the stored block that may hold `id` is in memory (as bytes).
  Result<void, QuomError> try_ensure_id_lte(const ID& id) const;
  // Brings the stored blocks between the bounds into memory as bytes, and the one reaching into
  // the range from below. Strict: the first undecodable block ends it with corrupt_block_error().
  Result<void, QuomError> load_blocks_in_range(const IdBound& start, const IdBound& end,
                                               bool strict) const;
  // The blocks and change indexes covering `span`, parsed. Strict: a block that cannot be parsed
  // ends it with corrupt_block_error(); otherwise such blocks are skipped.
  // REQUIRES: span start <= end (stops the process otherwise).
  Result<std::vector<BlockChangeRange>, QuomError> iter_blocks_inner(const IdSpan& span,
                                                                     bool strict) const;
  // The changes of `ranges`, block after block.
  static std::vector<BlockChangeRef> iter_changes(const std::vector<BlockChangeRange>& ranges);
  // Calls back for every change of the history, in key order; unreadable blocks are skipped.
  void visit_all_changes(const std::function<void(const Change&)>& visit) const;
  std::optional<std::vector<AppDagNode>> get_dag_nodes_that_contains(const ID& id) const;
  std::optional<std::vector<AppDagNode>> get_last_dag_nodes_for_peer(PeerID peer) const;
  // The peer's last change that starts at or before `lamport`.
  std::optional<BlockChangeRef> get_change_by_lamport_lte(PeerID peer, Lamport lamport) const;

  // Persistence (change_store_persist.cc). Key-value layout: "vv" and "fr" hold the version the
  // history reaches, "sv" and "sf" the start of a shallow history, and every 12-byte key
  // (block_key.h) one block's bytes.

  // Writes every unflushed block under its key, and "vv"/"fr"; blocks stay in memory as bytes.
  // Stops the process when the stored blocks disagree with the in-memory ones, or (for a full
  // history) when the blocks' version is not `vv`.
  void flush_and_compact(const VersionVector& vv, const Frontiers& frontiers) const;
  // Flushes, then exports the whole key-value store as one sorted table.
  Bytes encode_all(const VersionVector& vv, const Frontiers& frontiers) const;
  // A sorted table of the history from the start version to the latest one, changes cut at both,
  // with "sv"/"sf" naming the start.
  Bytes export_from(const VersionVector& start_vv, const Frontiers& start_frontiers,
                    const VersionVector& latest_vv, const Frontiers& latest_frontiers) const;
  // Loads an op-log section into this store, which must hold at most two entries (stops the
  // process otherwise). A table that cannot be read is DecodeError; missing or undecodable
  // versions, blocks that do not hold exactly the history the versions name, or a frontier change
  // that cannot be found, are DecodeDataCorruptionError (stored_history_check.h). A refused import
  // leaves the store as it was.
  Result<StoredVersions, QuomError> import_all(BytesView bytes) const;
  // Whether the block under exactly `id` holds exactly `bytes`, in memory or in the store. A block
  // held only as parsed changes answers false.
  bool contains_encoded_block(const ID& id, BytesView bytes) const;

  // Rollback of an import or an undo that failed (change_store_rollback.cc); the caller holds the
  // store's inner lock.

  // Drops the blocks created in the scope, cuts the recorded blocks back to their shapes and
  // drops flushed blocks of the peers involved. Stops the process with "a block appended to
  // during the scope stays cached" when a recorded unflushed block is gone.
  static void rollback_changes_in(const SharedArena& arena, ChangeStoreInner& inner,
                                  ChangeStoreRollback record);
  // Turns parsed blocks that registered containers or strings past `checkpoint` back into bytes,
  // then rolls the arena back.
  static void rollback_arena_in(const SharedArena& arena, ChangeStoreInner& inner,
                                const ArenaCheckpoint& checkpoint);

  // The shared state, for the persistence and rollback code; take the locks in the documented
  // order.
  const SharedArena& arena() const { return arena_; }
  ChangeStoreMutex& inner() const { return *inner_; }
  // The same lock, shared: for the document's locks, which become bits of its word.
  const std::shared_ptr<ChangeStoreMutex>& shared_inner() const { return inner_; }
  KvHandle& external_kv() const { return *external_kv_; }
  sync::Mutex<VersionVector>& external_vv() const { return *external_vv_; }
  sync::Mutex<RootHistoryNamesState>& root_history_names() const { return *root_history_names_; }
  ParseFailures& parse_failures() const { return *parse_failures_; }
  const std::shared_ptr<std::atomic<int64_t>>& merge_interval() const { return merge_interval_; }

 private:
  ChangeStore() = default;

  void record_root_names(const Change& change) const;
  // `estimate` is estimate_change_size(change).
  // Both return what insert_change_inner returns.
  int64_t insert_normal(Change&& change, uint64_t estimate, bool merge,
                        ChangeStoreRollback* rollback) const;
  int64_t insert_split(Change&& change, ChangeStoreRollback* rollback) const;
  // Puts `change` into a new block of its own. REQUIRES: inner locked by the caller.
  static void insert_new_block(ChangeStoreInner& inner, Change change, uint64_t estimate);
  // The versions an imported section stores, checked against its blocks (import_all).
  Result<StoredVersions, QuomError> read_stored_versions() const;

  std::shared_ptr<ChangeStoreMutex> inner_;
  SharedArena arena_;
  std::shared_ptr<KvHandle> external_kv_;
  std::shared_ptr<sync::Mutex<VersionVector>> external_vv_;
  std::shared_ptr<std::atomic<int64_t>> merge_interval_;
  std::shared_ptr<sync::Mutex<RootHistoryNamesState>> root_history_names_;
  std::shared_ptr<ParseFailures> parse_failures_;
};

// Appends every in-memory block of `store` as (LEB128 byte length, block bytes): the body of an
// updates blob. The store is consumed.
void encode_blocks_in_store(ChangeStore store, const SharedArena& arena, Bytes& output);

}  // namespace quom
