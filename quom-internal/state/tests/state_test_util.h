// Helpers of the container-state tests: a document with registered containers, and builders of
// local ops and diffs.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quom-internal/event/diff.h"
#include "quom-internal/event/internal_diff.h"
#include "quom-internal/op/raw_op.h"
#include "quom-internal/quom/doc_inner.h"
#include "quom-internal/state/container_state.h"

namespace quom::state_test {

struct TestDoc {
  std::shared_ptr<QuomDocInner> doc = std::make_shared<QuomDocInner>();

  ContainerIdx root(std::string_view name, ContainerType type) const {
    return doc->arena.register_container(ContainerID::new_root(name, type));
  }
  ApplyContext ctx(DiffMode mode) const { return ApplyContext{doc, mode}; }
};

// A normal child container id, distinct per n.
inline ContainerID child(int n, ContainerType type = ContainerType::Map) {
  return ContainerID::new_normal(ID{100, n}, type);
}

// The op argument the map and list states do not read.
inline const Op& unused_op() {
  static const Op* op = new Op{0, ContainerIdx::from_u32(0), MapSet{}};
  return *op;
}

inline RawOp raw_op(ContainerIdx container, ID id, Lamport lamport, RawOpContent content) {
  return RawOp{id, lamport, container, std::move(content)};
}

// `before` changed by a user-facing list diff.
inline QuomList apply_list_diff(const QuomList& before, const ListDiff& d) {
  QuomList out;
  size_t at = 0;
  for (const auto& item : d) {
    if (const auto* r = item.as_retain()) {
      out.insert(out.end(), before.begin() + at, before.begin() + at + r->len);
      at += r->len;
    } else {
      const auto* p = item.as_replace();
      for (const ValueOrHandler& v : p->value) out.push_back(v.to_value());
      at += p->del;
    }
  }
  out.insert(out.end(), before.begin() + at, before.end());
  return out;
}

}  // namespace quom::state_test
