// RawOpContent: the content of a local op before the arena stores its values and text
// (inner_convert_op turns it into the InnerContent that history keeps); RawOp: such an op with
// its id, Lamport timestamp and container, as the container states receive local ops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "quom-common/id.h"
#include "quom-common/value.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/container/tree/tree_op.h"
#include "quom-internal/op/delete_span.h"
#include "quom-internal/op/list_op.h"
#include "quom-internal/op/op.h"

namespace quom {

struct RawListOp {
  // Values, or UTF-8 text with its length in Unicode scalar values, inserted at `pos`.
  struct Insert {
    struct Text {
      std::string text;
      uint32_t unicode_len = 0;
    };
    std::variant<QuomList, Text> content;
    size_t pos = 0;
  };
  using Move = InnerListOp::Move;
  using Set = InnerListOp::Set;
  using StyleStart = InnerListOp::StyleStart;
  using StyleEnd = InnerListOp::StyleEnd;
  // Insert, Delete, Move, Set, StyleStart, StyleEnd, in this order.
  using Variant = std::variant<Insert, DeleteSpanWithId, Move, Set, StyleStart, StyleEnd>;

  RawListOp(Insert v) : variant(std::move(v)) {}
  RawListOp(DeleteSpanWithId v) : variant(v) {}
  RawListOp(Move v) : variant(v) {}
  RawListOp(Set v) : variant(std::move(v)) {}
  RawListOp(StyleStart v) : variant(std::move(v)) {}
  RawListOp(StyleEnd v) : variant(v) {}

  Variant variant;
};

struct RawOpContent {
  // Map, List, Tree, Future, in this order.
  using Variant =
      std::variant<MapSet, RawListOp, std::shared_ptr<const TreeOp>, FutureInnerContent>;

  RawOpContent(MapSet v) : variant(std::move(v)) {}
  RawOpContent(RawListOp v) : variant(std::move(v)) {}
  RawOpContent(std::shared_ptr<const TreeOp> v) : variant(std::move(v)) {}
  RawOpContent(FutureInnerContent v) : variant(std::move(v)) {}

  Variant variant;
};

// One op of a local transaction as the transaction made it: the id and Lamport timestamp of its
// first atom, its container, and its content before the arena interns values and text.
struct RawOp {
  ID id;
  Lamport lamport = 0;
  ContainerIdx container;
  RawOpContent content;
};

}  // namespace quom
