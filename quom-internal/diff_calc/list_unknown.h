// ListUnknownContent: the elements of a list or movable list that a diff inserts but its tracker
// knows only by id: content that existed where tracking started (the placeholder, whose deleted
// pieces took the ids of what they deleted) and the items movable-list moves created.
//
//   ListUnknownContent unknown(idx, oplog, on_child);   // one per diff conversion
//   QUOM_TRY(unknown.handle_unknown(peer, counter, len, delta));
//
// Ids below the shallow root are read from the root's stored state, decoded once per object;
// the others from the change store. Both reads take locks (history cache, then shallow store) and
// release them before returning.
#pragma once

#include <optional>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/diff_calc/calculator_trait.h"
#include "quom-internal/history_cache/shallow_root_store.h"

namespace quom {

class ListUnknownContent {
 public:
  // Borrows the op log and the callback for the object's life.
  ListUnknownContent(ContainerIdx idx, const OpLog& oplog, const OnChildContainer& on_child);

  // Appends to `delta` the inserts of the `len` elements with ids (peer, counter) up to
  // (peer, counter + len), in counter order, and reports their container values to `on_child`.
  // Below the shallow root each comes from the root's state as a one-element insert with its id
  // (a movable-list item also naming the element that stands on it); above it a list insert
  // gives its values with its ids, and a movable-list move one insert naming the moved element.
  // These ids come from received ops (a delete's targets), so a mismatch is an error, not a
  // broken invariant: DecodeDataCorruptionError when the peer is the tracker's placeholder peer,
  // when a root state is needed and missing, and when the ids do not name exactly `len` elements
  // of this container (an op of another container or of another kind, a missing element). A
  // stored block that does not parse gives the change store's error, a stored root state that
  // does not decode its decoding error.
  Result<void, QuomError> handle_unknown(PeerID peer, Counter counter, uint32_t len,
                                         ListRawDelta& delta);

 private:
  Result<void, QuomError> from_shallow_root(PeerID peer, Counter start, Counter end,
                                            ListRawDelta& delta);
  Result<void, QuomError> from_history(PeerID peer, Counter start, Counter end,
                                       ListRawDelta& delta);
  void push(SliceWithId slice, ListRawDelta& delta);

  ContainerIdx idx_;
  const OpLog& oplog_;
  const OnChildContainer& on_child_;
  std::optional<ShallowContainerState> shallow_;  // the root state, once read
};

}  // namespace quom
