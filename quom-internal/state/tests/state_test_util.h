// Helpers of the container-state tests: a document with registered containers, builders of
// local ops and diffs, and the ops of a whole history as a replay gives them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/event/internal_diff.h"
#include "quom-internal/op/raw_op.h"
#include "quom-internal/oplog/oplog.h"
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

// Hands `fn` every op of `oplog`'s whole history, replayed causally from the empty version, with
// the change that holds it and the op's Lamport time. Stops at the first fatal failure.
template <class Fn>
void for_each_replayed_op(const OpLog& oplog, Fn&& fn) {
  auto replay = oplog.try_iter_from_replay_base_causally(VersionVector(), Frontiers(),
                                                         oplog.dag().vv(), oplog.dag().frontiers());
  ASSERT_THAT(replay, ::quom::testing::IsOk());
  while (auto item = replay.value().iter.next()) {
    ASSERT_THAT(*item, ::quom::testing::IsOk());
    const ChangeReplayItem& at = item->value();
    const Change& c = *at.change;
    for (const Op& op : c.ops) {
      if (op.counter < at.start || op.counter >= at.end) continue;
      fn(c, op, c.lamport + static_cast<Lamport>(op.counter - c.id.counter));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace quom::state_test
