// Builders and readers shared by the op log's tests.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quom-internal/oplog/oplog.h"

namespace quom::oplog_test {

inline ContainerIdx list_container() {
  return ContainerIdx::from_index_and_type(0, ContainerType::List);
}

inline Change change_with_ops(ID id, Lamport lamport, std::vector<ID> deps, std::vector<Op> ops) {
  Change c;
  c.id = id;
  c.lamport = lamport;
  c.deps = Frontiers(std::move(deps));
  for (Op& op : ops) c.ops.push(std::move(op));
  return c;
}

// One list insert of `len` null values.
inline Change list_change(ID id, Lamport lamport, std::vector<ID> deps, size_t len,
                          ContainerIdx list = list_container()) {
  return change_with_ops(
      id, lamport, std::move(deps),
      {Op{id.counter, list, InnerListOp::Insert{ValueSlice::from_values(QuomList(len)), 0}}});
}

// `len` map sets, of the keys "k0", "k1", ...
inline Change map_change(ID id, Lamport lamport, std::vector<ID> deps, size_t len,
                         ContainerIdx map = ContainerIdx::from_index_and_type(0,
                                                                              ContainerType::Map)) {
  std::vector<Op> ops;
  for (size_t i = 0; i < len; ++i) {
    ops.push_back(Op{id.counter + static_cast<Counter>(i), map,
                     MapSet{InternalString("k" + std::to_string(i)), QuomValue(int64_t(i))}});
  }
  return change_with_ops(id, lamport, std::move(deps), std::move(ops));
}

// The spans of the stored changes, in store order.
inline std::vector<IdSpan> stored_spans(const OpLog& oplog) {
  std::vector<IdSpan> out;
  oplog.change_store().visit_all_changes([&](const Change& c) { out.push_back(c.id_span()); });
  return out;
}

// Each parked slot's key and the ids of its changes, in parking order.
inline std::map<ID, std::vector<ID>> parked_ids(OpLog& oplog) {
  std::map<ID, std::vector<ID>> out;
  for (const auto& [peer, slots] : oplog.pending_changes().changes) {
    for (const auto& [counter, slot] : slots) {
      for (const PendingChange& p : slot) out[ID{peer, counter}].push_back(p.change.id);
    }
  }
  return out;
}

}  // namespace quom::oplog_test
