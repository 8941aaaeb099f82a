// HistoryChangeSource: what the history cache reads of a document's stored changes, as a set of
// callbacks so that the change store (or the in-memory stand-in below) plugs in without the cache
// depending on it.
//
//   MemChangeHistory history;
//   history.insert(change);                         // one peer's changes in counter order
//   ContainerHistoryCache cache(history.source());
//
// Changes are handed out as StoredChange, as to the replay (oplog/change_lookup.h): a store that
// keeps them inside parsed blocks hands out an aliasing pointer into the block, so nothing is
// copied, and one adapter fills both callback sets.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "quom-common/id.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/change/change.h"
#include "quom-internal/op/op.h"
#include "quom-internal/oplog/change_lookup.h"

namespace quom {

using ChangeVisitor = std::function<void(const Change&)>;

struct HistoryChangeSource {
  // The document's arena; the build registers the shallow root's stored containers in it.
  SharedArena arena;
  // Calls the visitor once for every stored change, parsing every block on the way.
  std::function<void(const ChangeVisitor&)> visit_all_changes;
  // The stored change that holds the id; none when none does.
  std::function<std::optional<StoredChange>(const ID&)> get_change;
  // The newest change of the peer whose lamport is <= the given one; none when none is.
  std::function<std::optional<StoredChange>(PeerID, Lamport)> get_change_by_lamport_lte;
};

// The (peer, counter) of the atom with the given peer and lamport: the newest change of the peer
// at or below the lamport must cover it; none otherwise (below the peer's first change, or in a
// gap past a change's end). A change's lamport offsets equal its counter offsets.
std::optional<ID> idlp_to_id(const HistoryChangeSource& source, const IdLp& id);

// The op of the change whose counter range holds `counter`; null before the first op and past
// the change's end. Borrowed from the change.
const Op* op_with_counter(const Change& change, Counter counter);

// The stored change holding id and its op there, for entries whose op history must still hold;
// stops the process ("called `Option::unwrap()` on a `None` value") when it lacks either.
struct StoredOp {
  StoredChange change;
  const Op* op;  // inside *change
};
StoredOp fetch_stored_op(const HistoryChangeSource& source, const ID& id);

// An in-memory change store, for tests and benchmarks. Copies share the store; not synchronised
// (the op log's lock covers every caller).
class MemChangeHistory {
 public:
  MemChangeHistory();

  // Adds a change. REQUIRES: it starts where the peer's last change ends (or at the peer's first
  // counter), and its lamport is above the peer's last one.
  void insert(Change change);
  // Number of visit_all_changes calls so far.
  size_t visits() const;

  const SharedArena& arena() const;
  HistoryChangeSource source() const;

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

}  // namespace quom
