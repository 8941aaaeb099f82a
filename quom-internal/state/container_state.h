// The contract every container state keeps (map, list, movable list, rich text, tree). There is
// no base class: each kind implements the ten operations below as plain methods, in this order,
// and the document state's State union forwards to them by kind. `ContainerState<S>` checks that
// a kind offers all ten with these shapes; constness and by-value or by-reference diffs are the
// kind's own.
//
//   1 apply_diff(InternalDiff, const ApplyContext&) -> Result<void, QuomError>
//       Applies a diff computed by the diff calculator; no event.
//   2 validate_diff(const InternalDiff&) -> Result<void, QuomError>
//       Checks, before anything changes, that the diff fits (lengths, positions, presence).
//   3 apply_local_op(const RawOp&, const Op&) -> Result<void, QuomError>
//       Applies one op of a local transaction, in op order, on the document state's lock.
//   4 contains_child(const ContainerID&) -> bool
//   5 get_child_index(const ContainerID&) -> std::optional<Index>    none when not held
//   6 get_child_containers() -> std::vector<ContainerID>
//   7 apply_diff_and_convert(InternalDiff, const ApplyContext&) -> Diff
//       As apply_diff, returning the user-facing change with child containers as handles.
//   8 to_diff(const std::weak_ptr<QuomDocInner>&) -> Diff
//       The whole state as a change from the empty state (rich text and tree ignore the
//       document: their diffs hold no handles).
//   9 get_value() -> QuomValue      child containers as Container values
//  10 is_state_empty() -> bool
//
// Calling order: a batch of diffs is validated in full before its first diff is applied, so
// apply_diff and apply_diff_and_convert may treat a misfitting diff as a broken invariant; the two
// leave the state identical. A diff or op of a kind the state does not take stops the process.
// States have no locks; the caller holds the document state's lock.
//
// A state that reports child containers upgrades ApplyContext::doc (or to_diff's document) for
// the call and turns each container value into its handle with ValueOrHandler::from_value, which
// registers the child in the document's arena; a gone document stops the process. List-shaped
// events carry inserted values in runs of at most 8 (list_diff_chunks.h).
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/value.h"
#include "quom-internal/diff_calc/diff_mode.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/event/index.h"
#include "quom-internal/event/internal_diff.h"
#include "quom-internal/op/op.h"
#include "quom-internal/op/raw_op.h"
#include "quom-internal/quom/doc_inner.h"

namespace quom {

// What a diff application receives besides the diff.
struct ApplyContext {
  // Upgraded only while child handles are built.
  std::weak_ptr<QuomDocInner> doc;
  // Map, movable-list and tree states read it; list and rich-text states ignore it.
  DiffMode mode = DiffMode::kCheckout;
};

template <class S>
concept ContainerState = requires(S& s, InternalDiff diff, const ApplyContext& ctx,
                                  const RawOp& raw, const Op& op, const ContainerID& id,
                                  const std::weak_ptr<QuomDocInner>& doc) {
  { s.apply_diff(std::move(diff), ctx) } -> std::same_as<Result<void, QuomError>>;
  { s.validate_diff(diff) } -> std::same_as<Result<void, QuomError>>;
  { s.apply_local_op(raw, op) } -> std::same_as<Result<void, QuomError>>;
  { s.contains_child(id) } -> std::same_as<bool>;
  { s.get_child_index(id) } -> std::same_as<std::optional<Index>>;
  { s.get_child_containers() } -> std::same_as<std::vector<ContainerID>>;
  { s.apply_diff_and_convert(std::move(diff), ctx) } -> std::same_as<Diff>;
  { s.to_diff(doc) } -> std::same_as<Diff>;
  { s.get_value() } -> std::same_as<QuomValue>;
  { s.is_state_empty() } -> std::same_as<bool>;
};

}  // namespace quom
