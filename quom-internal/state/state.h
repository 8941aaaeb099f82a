// State: the state of one container, of whatever kind. The container store keeps one per
// container, stored entries decode into one, and the document state reaches every container
// state through it. It forwards the container-state operations (container_state.h) to its kind
// without virtual calls; the Unknown kind, a container of a kind this build does not know, only
// keeps its index.
//
//   State s = create_state_(idx, style_config, peer);   // empty, of the kind in idx
//   s.kind();                                           // StateKind::kTree for a tree index
//   Diff d = s.apply_diff_and_convert(diff, ctx);
//   s.as<TreeState>()->get_index_by_tree_id(node);
//
// The kinds are numbered in union order (StateKind), a numbering of its own beside the byte
// codes and the declaration order of ContainerType; nothing stores it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/value.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/container/richtext/style_config.h"
#include "quom-internal/state/container_state.h"
#include "quom-internal/state/list_state.h"
#include "quom-internal/state/map_state.h"
#include "quom-internal/state/movable_list_state.h"
#include "quom-internal/state/tree_state.h"
#include "quom-internal/sync/rwlock.h"

namespace quom {

// The kinds of State, in union order.
enum class StateKind : uint8_t {
  kList = 0,
  kMovableList = 1,
  kMap = 2,
  kRichtext = 3,
  kTree = 4,
  kUnknown = 5,
};

// The state of a container of a kind this build does not know: nothing but its index.
struct UnknownState {
  ContainerIdx idx;
};

// The document's text style rules, shared by its text states.
using SharedStyleConfig = std::shared_ptr<sync::RwLock<StyleConfigMap>>;

class State {
 public:
  // One alternative per kind, each known kind owned through a unique pointer. A kind added here
  // also needs its StateKind in kind() and its byte code in create_state_ (state.cc).
  using Variant = std::variant<std::unique_ptr<ListState>, std::unique_ptr<MovableListState>,
                               std::unique_ptr<MapState>, std::unique_ptr<TreeState>, UnknownState>;

  template <class S>
  explicit State(std::unique_ptr<S> s) : variant_(std::move(s)) {}
  explicit State(UnknownState u) : variant_(u) {}

  StateKind kind() const;
  ContainerIdx idx() const;

  // The state of kind S; null for another kind.
  template <class S>
  S* as() {
    auto* p = std::get_if<std::unique_ptr<S>>(&variant_);
    return p == nullptr ? nullptr : p->get();
  }
  template <class S>
  const S* as() const {
    auto* p = std::get_if<std::unique_ptr<S>>(&variant_);
    return p == nullptr ? nullptr : p->get();
  }
  bool is_unknown() const { return std::holds_alternative<UnknownState>(variant_); }

  // ---- The container-state operations, forwarded to the kind ---------------------------------
  // An Unknown state takes only the Unknown diff, which it drops; any other diff reaching it,
  // or any local op, is a broken invariant that stops the process. Everything else is the
  // kind's answer unchanged.
  Result<void, QuomError> apply_diff(InternalDiff diff, const ApplyContext& ctx);
  Result<void, QuomError> validate_diff(const InternalDiff& diff) const;
  Result<void, QuomError> apply_local_op(const RawOp& raw, const Op& op);
  bool contains_child(const ContainerID& id) const;
  std::optional<Index> get_child_index(const ContainerID& id) const;
  std::vector<ContainerID> get_child_containers() const;
  Diff apply_diff_and_convert(InternalDiff diff, const ApplyContext& ctx);
  // Unknown: Diff::Unknown.
  Diff to_diff(const std::weak_ptr<QuomDocInner>& doc);
  // Unknown: Null.
  QuomValue get_value() const;
  // Unknown: never empty.
  bool is_state_empty() const;

 private:
  Variant variant_;
};

// An empty state of the kind named by `idx`'s byte code; any code but the five known ones gives
// Unknown. A text state keeps `style_config`; a tree state keeps `peer`.
State create_state_(ContainerIdx idx, const SharedStyleConfig& style_config, PeerID peer);

}  // namespace quom
