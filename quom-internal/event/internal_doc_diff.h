// The diff records between the diff calculator, the document state and the event recorder.
//
//   InternalDocDiff        one change of the document (an import, a checkout, an undo revert, a
//                          commit): its origin, trigger, per-container records and new version
//   InternalContainerDiff  one container's part: its index, whether its parent's diff brought it
//                          back, the diff (none yet, internal on the way in, user-facing once
//                          applied with recording on), its DiffMode and the kept change
//   KeptChange             the true incremental change of a container whose diff was replaced by
//                          its whole state: a non-empty Diff, or the no-change mark
//
//   InternalDocDiff d{.origin = "", .by = EventTriggerKind::kImport,
//                     .diff = std::vector<InternalContainerDiff>{...}, .new_version = frontiers};
//   InternalDocDiff kept = d.into_owned();   // nothing borrowed left
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "quom-common/internal_string.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/diff_calc/diff_mode.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/event/internal_diff.h"
#include "quom-internal/version/frontiers.h"

namespace quom {

// What caused a change. The values are fixed.
enum class EventTriggerKind : uint8_t {
  kLocal = 0,
  kImport = 1,
  kCheckout = 2,
};

// A T either borrowed from its owner, who keeps it alive and unchanged while this lives, or
// owned here.
template <class T>
class MaybeOwned {
 public:
  MaybeOwned(T owned) : repr_(std::move(owned)) {}
  static MaybeOwned borrowed(const T& value) { return MaybeOwned(&value); }

  bool is_owned() const { return std::holds_alternative<T>(repr_); }
  const T& get() const { return is_owned() ? std::get<T>(repr_) : *std::get<const T*>(repr_); }
  // The owned value; none while borrowed.
  T* owned() { return std::get_if<T>(&repr_); }
  // The owned value, copied first when borrowed.
  T into_owned() const& { return get(); }
  T into_owned() && { return is_owned() ? std::move(std::get<T>(repr_)) : get(); }

 private:
  explicit MaybeOwned(const T* borrowed) : repr_(borrowed) {}

  std::variant<const T*, T> repr_;
};

struct DiffVariant {
  struct None {
    friend bool operator==(None, None) { return true; }
  };
  // None, Internal, External, in this order.
  using Variant = std::variant<None, InternalDiff, Diff>;

  DiffVariant() = default;
  DiffVariant(InternalDiff d) : variant(std::move(d)) {}
  DiffVariant(Diff d) : variant(std::move(d)) {}

  bool is_none() const { return std::holds_alternative<None>(variant); }
  // The inner diff of that variant; none when this holds another one.
  const InternalDiff* as_internal() const { return std::get_if<InternalDiff>(&variant); }
  InternalDiff* as_internal() { return std::get_if<InternalDiff>(&variant); }
  const Diff* as_external() const { return std::get_if<Diff>(&variant); }
  Diff* as_external() { return std::get_if<Diff>(&variant); }

  Variant variant;
};

struct KeptChange {
  std::optional<Diff> diff;  // none: the no-change mark; otherwise never empty

  static KeptChange no_change() { return {}; }
  // The no-change mark for an empty diff, the diff itself otherwise.
  static KeptChange from_diff(Diff diff) {
    if (diff.is_empty()) return no_change();
    return KeptChange{std::move(diff)};
  }
  bool is_no_change() const { return !diff.has_value(); }
};

struct InternalContainerDiff {
  ContainerIdx idx;
  // The container was created or revived by its parent's diff in the same calculation.
  bool revived = false;
  DiffVariant diff;
  DiffMode mode = DiffMode::kCheckout;
  std::optional<KeptChange> kept_change;
};

struct InternalDocDiff {
  InternalString origin;
  EventTriggerKind by = EventTriggerKind::kLocal;
  MaybeOwned<std::vector<InternalContainerDiff>> diff = std::vector<InternalContainerDiff>();
  MaybeOwned<Frontiers> new_version = Frontiers();

  // The same diff with every borrowed part copied.
  InternalDocDiff into_owned() const& {
    return InternalDocDiff{origin, by, diff.into_owned(), new_version.into_owned()};
  }
  InternalDocDiff into_owned() && {
    return InternalDocDiff{std::move(origin), by, std::move(diff).into_owned(),
                           std::move(new_version).into_owned()};
  }
};

}  // namespace quom
