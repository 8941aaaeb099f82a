// ContainerHistoryCache: the op log's indexes of the ops that set map keys, place or set
// movable-list elements and move tree nodes, so that a diff finds the latest such op visible in a
// version without parsing the history again.
//
// Both parts are built lazily: a caller that finds one missing creates it empty and fills it from
// every stored change (and the shallow root state), after which each inserted change feeds the
// parts that exist.
//
//   ContainerHistoryCache cache(history.source());
//   bool created = cache.ensure_checkout();                 // created empty when missing
//   cache.init_cache_by_visit_all_change_slow(created, false);
//   auto entry = cache.checkout()->map.latest_entry_at_vv(map, key, vv);
//   cache.record_change(change);                            // what each insertion does
//   cache.free_all();                                       // after a failed import
//
// Not synchronised: the op log keeps it behind its own mutex, taken while the op log is held.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/change/change.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/container/tree/tree_op.h"
#include "quom-internal/delta/slice_with_id.h"
#include "quom-internal/history_cache/change_source.h"
#include "quom-internal/history_cache/map_history_cache.h"
#include "quom-internal/history_cache/movable_list_history_cache.h"
#include "quom-internal/history_cache/shallow_root_store.h"
#include "quom-internal/history_cache/tree_cache_for_diff.h"
#include "quom-internal/sync/mutex.h"

namespace quom {

// What the checkout caches share: each records one op given in its change's context.
template <class T>
concept HistoryCacheTrait = requires(T& cache, const RichOp& op) {
  cache.insert(op);
};
static_assert(HistoryCacheTrait<MapHistoryCache> && HistoryCacheTrait<MovableListHistoryCache>);

// One tree container's ops, by the (lamport, peer) of each op, and the tree diff's cache.
struct HistoryCacheForImporting {
  TreeOpsByLamport tree;
  mutable sync::Mutex<TreeCacheForDiff> tree_diff_cache;  // locked on its own, also by readers
};

// The caches the checkout diff reads.
struct ForCheckout {
  MapHistoryCache map;
  MovableListHistoryCache movable_list;
};

class ContainerHistoryCache {
 public:
  using ImportCaches = std::unordered_map<ContainerIdx, HistoryCacheForImporting>;

  // Over the document's stored changes; no caches, no shallow root state.
  explicit ContainerHistoryCache(HistoryChangeSource changes);
  ContainerHistoryCache(const ContainerHistoryCache&) = delete;
  ContainerHistoryCache& operator=(const ContainerHistoryCache&) = delete;
  ContainerHistoryCache(ContainerHistoryCache&&) = default;
  ContainerHistoryCache& operator=(ContainerHistoryCache&&) = default;

  // Installs the shallow root state (none: a complete history) and empties the seeded maps.
  void set_shallow_root_state(SharedShallowRootStore state);
  const SharedShallowRootStore& shallow_root_state() const { return shallow_root_state_; }
  const HistoryChangeSource& changes() const { return changes_; }

  // Create the part empty when missing; true when it was created.
  bool ensure_checkout();
  bool ensure_import();

  // Fills the parts the flags name, which the caller has just created empty, from every stored
  // change and from the shallow root's movable lists and trees. Nothing when both flags are
  // false or neither part exists.
  void init_cache_by_visit_all_change_slow(bool fill_checkout, bool fill_import);

  // Makes sure both parts exist (building the ones it creates), then records the shallow root
  // entries of the map container once.
  void ensure_shallow_map_seeded(ContainerIdx map);

  // The elements of a shallow root list or movable list state whose ids lie in `span`, one
  // single-value slice each, in counter order: a list element with its value; a movable-list item
  // with the value of the element standing on it and that element's id (none for a dead item).
  // Every other state has none. O(log n) plus the elements found. REQUIRES: the state's elements
  // (items) are in id order, as the store's shapes give them.
  static std::vector<SliceWithId> find_list_chunks_in(const ShallowContainerState& state,
                                                      const IdSpan& span);

  // The text container's chunks at the shallow root, read under the shallow root store's lock:
  // none without a shallow root or when the store does not hold the container; the store's
  // decode error when its bytes do not decode, DecodeDataCorruptionError when they hold another
  // kind.
  std::optional<Result<ShallowTextState, QuomError>> shallow_root_text(ContainerIdx text) const;

  // The text chunks of `state` whose ids overlap `span` (an upward span), ordered by counter and
  // cut to the overlap.
  static std::vector<richtext::TextChunk> find_text_chunks_in(const ShallowTextState& state,
                                                              const IdSpan& span);

  // Records the change's map and movable-list ops into the checkout part and its tree ops into
  // the import part, each only when it exists.
  void record_change(const Change& change);

  // Drops both parts and empties the seeded maps; the change source and the shallow root state
  // stay.
  void free_all();

  // The parts; null while absent.
  ForCheckout* checkout() { return for_checkout_.get(); }
  const ForCheckout* checkout() const { return for_checkout_.get(); }
  ImportCaches* import() { return for_importing_.get(); }
  const ImportCaches* import() const { return for_importing_.get(); }

 private:
  void record_change_into(const Change& change, bool into_checkout, bool into_import);
  void seed_from_shallow_root(bool fill_checkout, bool fill_import);

  HistoryChangeSource changes_;
  SharedShallowRootStore shallow_root_state_;
  std::unique_ptr<ForCheckout> for_checkout_;
  std::unique_ptr<ImportCaches> for_importing_;
  std::unordered_set<ContainerIdx> seeded_maps_;
};

}  // namespace quom
