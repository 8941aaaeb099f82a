// Op: one recorded edit of one container, a run of atoms with consecutive counters of one peer
// (the peer is that of the change holding the op).
//
//   Op op{10, text_idx, InnerListOp::InsertText{slice, 3, 0}};   // ids 10..12 of the peer
//   Op tail = op.slice(1, 3);                                    // ids 11..12
//   RleVec<Op> ops; ops.push(op);                                // folds continuing ops
//
// InnerContent is the op's content: a list op (text, list, movable list), a map set, a shared
// tree op, or the opaque content of a container kind this engine does not know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/container_type.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-common/internal_string.h"
#include "quom-common/value.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/container/tree/tree_op.h"
#include "quom-internal/encoding/owned_value.h"
#include "quom-internal/op/list_op.h"

namespace quom {

// Sets a map key; no value deletes it.
struct MapSet {
  InternalString key;
  std::optional<QuomValue> value;
};

// The content of an op on a container of a kind this engine does not know, kept as decoded so
// that it can be written back unchanged.
struct FutureInnerContent {
  struct Unknown {
    int32_t prop = 0;
    std::shared_ptr<const OwnedValue> value;  // never null; shared by copies
    uint32_t len = 1;  // the atoms the op covers, as its row says: a later kind may span several
  };
  // Unknown is the only variant.
  Unknown unknown;
};

struct InnerContent {
  // List, Map, Tree, Future, in this order.
  using Variant =
      std::variant<InnerListOp, MapSet, std::shared_ptr<const TreeOp>, FutureInnerContent>;

  InnerContent(InnerListOp v) : variant(std::move(v)) {}
  // A list op of one kind (InnerListOp::Insert, DeleteSpanWithId...), built in place.
  template <class T>
  requires(std::is_constructible_v<InnerListOp::Variant, T&&> &&
           !std::is_same_v<std::decay_t<T>, InnerListOp>) InnerContent(T&& v)
      : variant(std::in_place_type<InnerListOp>, std::forward<T>(v)) {}
  // By reference: an op built in place from a set (Op{counter, container, std::move(set)}) moves
  // the set once, into its place.
  InnerContent(MapSet&& v) : variant(std::in_place_type<MapSet>, std::move(v)) {}
  InnerContent(const MapSet& v) : variant(std::in_place_type<MapSet>, v) {}
  InnerContent(std::shared_ptr<const TreeOp> v) : variant(std::move(v)) {}
  InnerContent(FutureInnerContent v) : variant(std::move(v)) {}

  const InnerListOp* as_list() const { return std::get_if<InnerListOp>(&variant); }
  InnerListOp* as_list() { return std::get_if<InnerListOp>(&variant); }
  const MapSet* as_map() const { return std::get_if<MapSet>(&variant); }
  const TreeOp* as_tree() const;
  const FutureInnerContent* as_future() const { return std::get_if<FutureInnerContent>(&variant); }

  // A list op's atom length, an unknown-kind op's stored length, 1 for every other content.
  size_t atom_len() const {
    if (const InnerListOp* list = as_list()) return list->atom_len();
    if (const FutureInnerContent* future = as_future()) return future->unknown.len;
    return 1;
  }
  size_t content_len() const { return atom_len(); }

  // List ops by InnerListOp::slice; an unknown-kind op as the same content over to - from atoms
  // (received history may be cut anywhere); any other content only as (0, 1), a copy
  // ("assertion failed: from == 0 && to == 1" otherwise).
  InnerContent slice(size_t from, size_t to) const;

  // Estimated encoded bytes, for an op on a container of kind `kind`: a list op as
  // InnerListOp::estimate_storage_size, a map set 3, a tree op 8, a future content 6.
  size_t estimate_storage_size(ContainerType kind) const;

  // Calls `f(const ContainerID&)` for each child container this content creates: the container
  // values an Insert inserts (in order), the value of a Set or map set when it is a container, and
  // for a tree Create the node's metadata map {target's peer, target's counter, Map}.
  template <class F>
  void visit_created_children(F&& f) const;

  Variant variant;
};

struct Op {
  Counter counter = 0;  // of the op's first atom
  ContainerIdx container;
  InnerContent content;

  // A decoded op: refused with DecodeDataCorruptionError when its atom length does not fit a
  // Counter or its last atom's counter would pass the largest Counter.
  static Result<Op, QuomError> from_decoded(Counter counter, ContainerIdx container,
                                            InnerContent content);

  size_t atom_len() const { return content.atom_len(); }
  size_t content_len() const { return atom_len(); }
  // The counter just past the op's last atom, in 64 bits.
  int64_t ctr_end() const { return int64_t{counter} + static_cast<int64_t>(atom_len()); }

  // Atoms [from, to), with counter + from and the same container. Stops the process with
  // "<to> should be greater than <from>" unless from < to, and with
  // "assertion failed: to <= self.atom_len()" past the end.
  Op slice(size_t from, size_t to) const;

  // Whether `next` continues this op: it starts at ctr_end(), edits the same container, both are
  // list ops that InnerListOp::is_mergable joins, and the joined length still fits a Counter. Map
  // sets, tree ops and future contents never merge.
  bool is_mergable(const Op& next) const;
  // REQUIRES: is_mergable(next).
  void merge(const Op& next);
  // merge(next) when is_mergable(next); false, with nothing changed, otherwise.
  // Inline for text inserts and deletions: a commit joins one to the op it continues at every
  // keystroke.
  bool try_merge(const Op& next) {
    constexpr uint64_t kMostAtoms = std::numeric_limits<Counter>::max();  // a joined op's length
    if (container != next.container) return false;
    if (auto* a = std::get_if<InnerListOp>(&content.variant)) {
      const auto* b = std::get_if<InnerListOp>(&next.content.variant);
      if (b == nullptr) return false;
      // Typing: a text insert continuing this one in position, counters and buffer.
      auto* text = std::get_if<InnerListOp::InsertText>(&a->variant);
      const auto* more = std::get_if<InnerListOp::InsertText>(&b->variant);
      if (text != nullptr && more != nullptr) {
        if (int64_t{counter} + text->unicode_len != next.counter ||
            uint64_t{more->pos} != uint64_t{text->pos} + text->unicode_len ||
            !text->slice.can_merge(more->slice) ||
            uint64_t{text->unicode_len} + more->unicode_len > kMostAtoms) {
          return false;
        }
        text->slice.merge(more->slice);
        text->unicode_len += more->unicode_len;
        return true;
      }
      // Deleting on: the next run of deleted positions.
      auto* run = std::get_if<DeleteSpanWithId>(&a->variant);
      const auto* next_run = std::get_if<DeleteSpanWithId>(&b->variant);
      if (run != nullptr && next_run != nullptr) {
        const uint64_t len = run->span.len();
        return int64_t{counter} + static_cast<int64_t>(len) == next.counter &&
               len <= kMostAtoms - next_run->span.len() && run->try_merge(*next_run);
      }
    }
    return try_merge_other(next);
  }

 private:
  bool try_merge_other(const Op& next);
};

// "Op { counter: 10, container: ContainerIdx(Text 0), content: List(Insert { ... }) }";
// contents "List(...)", "Map(MapSet { key: ..., value: ... })", "Tree(Create { ... })",
// "Future(Unknown { prop: 1, value: ... })".
std::string debug_string(const MapSet& set);
std::string debug_string(const FutureInnerContent& content);
std::string debug_string(const InnerContent& content);
std::string debug_string(const Op& op);
std::ostream& operator<<(std::ostream& os, const InnerContent& content);
std::ostream& operator<<(std::ostream& os, const Op& op);

template <class F>
void InnerContent::visit_created_children(F&& f) const {
  auto visit_value = [&](const QuomValue& v) {
    if (const ContainerID* id = v.get_if<ContainerID>()) f(*id);
  };
  if (const InnerListOp* list = as_list()) {
    if (const auto* insert = list->get_if<InnerListOp::Insert>()) {
      for (const QuomValue& v : insert->slice.values()) visit_value(v);
    } else if (const auto* set = list->get_if<InnerListOp::Set>()) {
      visit_value(set->value);
    }
  } else if (const MapSet* map = as_map()) {
    if (map->value) visit_value(*map->value);
  } else if (const TreeOp* tree = as_tree()) {
    if (const auto* create = std::get_if<TreeOp::Create>(&tree->variant)) {
      f(ContainerID(
          ContainerID::Normal{create->target.peer, create->target.counter, ContainerType::Map}));
    }
  }
}

}  // namespace quom
