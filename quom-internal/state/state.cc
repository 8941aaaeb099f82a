#include "quom-internal/state/state.h"

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>

#include "base/panic.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {

namespace {

template <class T>
concept IsUnknownState = std::same_as<std::remove_cvref_t<T>, UnknownState>;

// Calls known(kind_state&) for a known kind and unknown(UnknownState&) otherwise; every
// operation below forwards through here.
template <class V, class Known, class Unknown>
decltype(auto) dispatch(V& variant, Known&& known, Unknown&& unknown) {
  return std::visit(Overloaded{
                        [&](IsUnknownState auto& u) -> decltype(auto) { return unknown(u); },
                        [&](auto& s) -> decltype(auto) { return known(*s); },
                    },
                    variant);
}

[[noreturn]] void unknown_cannot_apply(const InternalDiff& diff) {
  QUOM_PANIC("a container of unknown kind cannot apply " + debug_string(diff));
}

}  // namespace

StateKind State::kind() const {
  return std::visit(
      Overloaded{
          [](const std::unique_ptr<ListState>&) { return StateKind::kList; },
          [](const std::unique_ptr<MovableListState>&) { return StateKind::kMovableList; },
          [](const std::unique_ptr<MapState>&) { return StateKind::kMap; },
          [](const std::unique_ptr<TreeState>&) { return StateKind::kTree; },
          [](const UnknownState&) { return StateKind::kUnknown; },
      },
      variant_);
}

ContainerIdx State::idx() const {
  return dispatch(
      variant_, [](const auto& s) { return s.idx(); }, [](const UnknownState& u) { return u.idx; });
}

Result<void, QuomError> State::apply_diff(InternalDiff diff, const ApplyContext& ctx) {
  return dispatch(
      variant_, [&](auto& s) { return s.apply_diff(std::move(diff), ctx); },
      [&](UnknownState&) -> Result<void, QuomError> {
        if (diff.get_if<UnknownInternalDiff>() == nullptr) unknown_cannot_apply(diff);
        return {};
      });
}

Result<void, QuomError> State::validate_diff(const InternalDiff& diff) const {
  return dispatch(
      variant_, [&](const auto& s) { return s.validate_diff(diff); },
      [](const UnknownState&) -> Result<void, QuomError> { return {}; });
}

Result<void, QuomError> State::apply_local_op(const RawOp& raw, const Op& op) {
  return dispatch(
      variant_, [&](auto& s) { return s.apply_local_op(raw, op); },
      [](UnknownState&) -> Result<void, QuomError> {
        QUOM_PANIC("a container of unknown kind cannot apply a local op");
      });
}

bool State::contains_child(const ContainerID& id) const {
  return dispatch(
      variant_, [&](const auto& s) { return s.contains_child(id); },
      [](const UnknownState&) { return false; });
}

std::optional<Index> State::get_child_index(const ContainerID& id) const {
  return dispatch(
      variant_, [&](const auto& s) { return s.get_child_index(id); },
      [](const UnknownState&) { return std::optional<Index>(); });
}

std::vector<ContainerID> State::get_child_containers() const {
  return dispatch(
      variant_, [](const auto& s) { return s.get_child_containers(); },
      [](const UnknownState&) { return std::vector<ContainerID>(); });
}

Diff State::apply_diff_and_convert(InternalDiff diff, const ApplyContext& ctx) {
  return dispatch(
      variant_, [&](auto& s) { return s.apply_diff_and_convert(std::move(diff), ctx); },
      [&](UnknownState&) -> Diff {
        if (diff.get_if<UnknownInternalDiff>() == nullptr) unknown_cannot_apply(diff);
        return UnknownDiff{};
      });
}

Diff State::to_diff(const std::weak_ptr<QuomDocInner>& doc) {
  return dispatch(
      variant_, [&](auto& s) { return s.to_diff(doc); },
      [](UnknownState&) -> Diff { return UnknownDiff{}; });
}

QuomValue State::get_value() const {
  return dispatch(
      variant_, [](const auto& s) { return s.get_value(); },
      [](const UnknownState&) { return QuomValue(); });
}

bool State::is_state_empty() const {
  return dispatch(
      variant_, [](const auto& s) { return s.is_state_empty(); },
      [](const UnknownState&) { return false; });
}

State create_state_(ContainerIdx idx, const SharedStyleConfig& style_config, PeerID peer) {
  (void)style_config;
  switch (idx.get_type().kind) {
    case ContainerType::Kind::Map:
      return State(std::make_unique<MapState>(idx));
    case ContainerType::Kind::List:
      return State(std::make_unique<ListState>(idx));
    case ContainerType::Kind::MovableList:
      return State(std::make_unique<MovableListState>(idx));
    case ContainerType::Kind::Tree:
      return State(std::make_unique<TreeState>(idx, peer));
    default:
      return State(UnknownState{idx});
  }
}

}  // namespace quom
