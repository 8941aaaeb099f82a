// Undo of movable lists that keeps element identities. While the revert executor computes the
// inverse of each piece of a span, it records per touched movable list what the touched elements
// looked like before and after the piece (Inverse); anchors that still exist now are added
// (complete_anchors); the pieces are then replayed backwards on a small ordered model of the list
// (Model::undo), which yields element edits addressed by identity and anchors. prepare turns them
// into one Plan per list, applied with the movable-list handle's own operations.
//
//   ScopeMap combined;
//   auto per_piece = QUOM_TRY(movable_list::scopes(doc, oplog, pieces, combined));
//   Inverse inv{list_id, deps, Snapshot::capture_span(doc, list_id, piece, all, true), ...};
//   QUOM_TRY(movable_list::complete_anchors(doc, inverses, combined, containers, elements,
//   latest)); PlanMap plans = movable_list::prepare(doc, batch, std::move(inverses),
//   std::move(snaps), ...); QUOM_TRY(plans.at(list_id).apply_native(handle, txn, containers,
//   elements));
//
// Element ids met in captures are resolved through the element remap table before the model or
// the list is asked about them; container values through the container remap table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-common/value.h"
#include "quom-internal/version/frontiers.h"
#include "quom_fractional_index/fractional_index.h"

namespace quom {

class QuomDoc;
class OpLog;
class MovableListState;
struct MovableListHandler;
struct Transaction;
struct DiffBatch;
struct Diff;

// The same alias as handler.h's: a container deleted by an earlier revert -> the container that
// re-created it.
using ContainerRemap = std::unordered_map<ContainerID, ContainerID>;

namespace undo::movable_list {

// An element removed by an earlier revert -> the element that re-created it.
using ElementRemap = std::unordered_map<CompactIdLp, CompactIdLp>;
using IdSet = std::set<CompactIdLp>;

// What one piece, or the whole span, touched in one movable list.
struct Scope {
  IdSet ids;
  // The touched elements could not all be named: the whole list is captured.
  bool all = false;

  friend bool operator==(const Scope&, const Scope&) = default;
};
using ScopeMap = std::unordered_map<ContainerID, Scope>;

// One piece of the undone span: its ops and the version right before them.
struct Piece {
  IdSpan span;
  Frontiers deps;
};

// One element as captured at one version.
struct Element {
  QuomValue value;   // a child container as its Container value
  CompactIdLp id;    // the op that created the element
  size_t index = 0;  // among the visible elements at the capture version
  IdLp pos;          // the list slot it stands on (its last insert or move)
  IdLp value_id;     // the op that set its current value

  friend bool operator==(const Element&, const Element&) = default;
};

// A scan from an element towards one end of the list for the nearest neighbours outside the
// span's combined scope.
struct AnchorSearch {
  std::vector<Element> elements;  // candidates, nearest first
  int64_t next = 0;               // next visible index to examine
  int64_t step = 1;               // -1 towards the front, +1 towards the end
  size_t limit = 1;               // candidates the next extend may add; doubles each time
  bool exhausted = false;         // `next` has left the list
  bool done = false;              // an anchor was found, or none can be

  // Examines visible indexes from `next` on, appending up to `limit` elements whose ids are not
  // in `excluded`; then sets `exhausted` and doubles `limit`.
  void extend(const MovableListState& state, const IdSet& excluded);
};

// The touched part of one movable list at one version.
struct Snapshot {
  std::vector<Element> elements;      // ascending by index
  std::vector<AnchorSearch> anchors;  // pending searches (captures with anchors only)
  IdSet ids;                          // the scope this capture stands for
  bool reachable = false;             // reachable from a root at the capture version
  bool complete = false;              // the whole list was captured

  // The whole list at the document's current version. A container the arena does not know gives
  // an empty, complete snapshot.
  static Snapshot capture(const QuomDoc& doc, const ContainerID& id);
  // The elements of a scope (the combined scope's with anchors, else the piece's), with two
  // anchor searches per captured element of the piece scope when `with_anchors`. Falls back to
  // capture when either scope is marked `all`.
  static Snapshot capture_span(const QuomDoc& doc, const ContainerID& id, const Scope& piece,
                               const Scope& combined, bool with_anchors);
};

// Whole-list captures of lists that a piece left empty: container -> (piece index, capture at
// the version before that piece).
using SnapshotMap = std::unordered_map<ContainerID, std::pair<size_t, Snapshot>>;

// What is needed to undo one piece in one movable list.
struct Inverse {
  ContainerID container;  // as its id was when the piece was made
  Frontiers frontiers;    // the version right before the piece
  Snapshot before;        // at `frontiers`, with anchors
  Snapshot after;         // right after the piece, without anchors
  size_t piece = 0;       // index of the piece within the span
};

// Child containers that the edits bring into the list and take out of it.
struct NativePreflight {
  std::unordered_set<ContainerID> created;
  std::unordered_set<ContainerID> removed;

  friend bool operator==(const NativePreflight&, const NativePreflight&) = default;
};

// One step towards the list's earlier state.
struct Edit {
  // Remove the element (the undone piece created it).
  struct Delete {
    CompactIdLp id;
    friend bool operator==(const Delete&, const Delete&) = default;
  };
  // Put the element right after `left`, else right before `right`, else at the front. With a
  // value it is re-inserted with that value; without one the existing element is moved.
  struct Place {
    std::optional<QuomValue> value;
    CompactIdLp id;
    std::optional<CompactIdLp> left;
    std::optional<CompactIdLp> right;
    friend bool operator==(const Place&, const Place&) = default;
  };
  // Give the element back its earlier value.
  struct Set {
    QuomValue value;
    CompactIdLp id;
    friend bool operator==(const Set&, const Set&) = default;
  };
  using Variant = std::variant<Delete, Place, Set>;

  Edit(Delete v) : variant(std::move(v)) {}
  Edit(Place v) : variant(std::move(v)) {}
  Edit(Set v) : variant(std::move(v)) {}
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&variant);
  }
  friend bool operator==(const Edit&, const Edit&) = default;

  Variant variant;
};

// An ordered model of the touched elements of one list. `keys` and `order` always hold the same
// elements.
struct Model {
  std::unordered_map<CompactIdLp, FractionalIndex> keys;
  std::map<FractionalIndex, Element> order;

  // Elements already in list order, keyed by evenly spaced indexes.
  static Model create(std::vector<Element> elements);
  // The removed element; none for an id the model does not hold.
  std::optional<Element> remove(CompactIdLp id);
  // Undoes one piece on the model, appending the edits that do the same to the list and the
  // child containers they move in and out to `preflight`.
  void undo(const Inverse& inverse, const ElementRemap& elements, const ContainerRemap& containers,
            std::vector<Edit>& edits, NativePreflight& preflight);
  // The elements in list order.
  std::vector<Element> elements() const;
};

// How one movable list is reverted.
struct Plan {
  // Edits applied through the handle, in order.
  struct Native {
    std::vector<Edit> edits;
    NativePreflight preflight;
  };
  // The list's target content, to align identities after the container's ordinary diff.
  struct Diff {
    std::vector<Element> elements;
  };
  using Kind = std::variant<Native, Diff>;

  Plan(Native v) : kind(std::move(v)) {}
  Plan(Diff v) : kind(std::move(v)) {}
  const Native* native() const { return std::get_if<Native>(&kind); }
  const Diff* diff() const { return std::get_if<Diff>(&kind); }

  // REQUIRES: a Native plan (stops the process otherwise). Errors: NotFoundError "MovableList
  // undo element or anchor disappeared"; TransactionError "MovableList undo element already
  // restored"; MisuseDetachedContainer {"with_state"}; those of the handle's operations. Edits
  // applied before a failure stay in the transaction, and both tables keep what was recorded.
  Result<void, QuomError> apply_native(const MovableListHandler& list, Transaction& txn,
                                       ContainerRemap& containers, ElementRemap& elements) const;
  // REQUIRES: a Diff plan. After the container's diff was applied: records plan id -> current id
  // when the list's values match the plan's position by position; nothing otherwise. Errors:
  // MisuseDetachedContainer {"with_state"}.
  Result<void, QuomError> apply(const MovableListHandler& list, const ContainerRemap& containers,
                                ElementRemap& elements) const;

  Kind kind;
};
// Keyed by the container id under which the inverse records and snapshots hold the list.
using PlanMap = std::unordered_map<ContainerID, Plan>;

// The scope of every piece, in piece order, each also merged into `combined`. Errors:
// NotFoundError "MovableList undo history container is missing". REQUIRES: `oplog` is the
// document's op log, locked by the caller.
Result<std::vector<ScopeMap>, QuomError> scopes(const QuomDoc& doc, const OpLog& oplog,
                                                const std::vector<Piece>& pieces,
                                                ScopeMap& combined);

// Whether the list was empty after the piece that `diff` (the container's diff in the batch that
// undoes the piece) undoes: a list diff of inserts only whose values number the list's visible
// length. Run while the document stands at the version before the piece.
bool needs_full_capture(const QuomDoc& doc, const ContainerID& id, const Diff& diff);

// Completes the anchor searches of every record's `before` capture, checking out each record's
// version without events as long as searches are pending, and back to `latest` after each pass.
// `checkouts`, when given, is increased by the number of checkouts made. Errors: those of a
// checkout. REQUIRES: the caller holds the transaction slot with no transaction open, and the
// document stands at `latest`.
Result<void, QuomError> complete_anchors(const QuomDoc& doc, std::vector<Inverse>& inverses,
                                         const ScopeMap& combined, const ContainerRemap& containers,
                                         const ElementRemap& elements, const Frontiers& latest,
                                         size_t* checkouts = nullptr);

// The end of the id's chain in the table.
ContainerID remap(const ContainerID& id, const ContainerRemap& containers);
CompactIdLp remap_element(CompactIdLp id, const ElementRemap& elements);

// Builds the plans from the records, the complete snapshots and the lists' current state, and
// writes into `batch` a list diff per natively planned list that inserts the child containers
// the plan brings back. Never fails.
PlanMap prepare(const QuomDoc& doc, DiffBatch& batch, std::vector<Inverse> inverses,
                SnapshotMap snapshots, const ContainerRemap& containers,
                const ElementRemap& elements);

// Where the element (resolved through the table) stands: its visible index when the slot there
// points to it, none otherwise. Errors: MisuseDetachedContainer {"with_state"}.
Result<std::optional<size_t>, QuomError> find_element(const MovableListHandler& list,
                                                      CompactIdLp id, const ElementRemap& elements);

}  // namespace undo::movable_list
}  // namespace quom
