// Builders of changes and a stand-in shallow root store for the history cache tests.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quom-common/container_id.h"
#include "quom-internal/change/change.h"
#include "quom-internal/history_cache/shallow_root_store.h"

namespace quom::history_test {

inline Op map_set(Counter counter, ContainerIdx map, std::string key,
                  std::optional<QuomValue> value) {
  return Op{counter, map, MapSet{InternalString(key), std::move(value)}};
}

inline Op list_insert(Counter counter, ContainerIdx list, std::vector<QuomValue> values,
                      size_t pos = 0) {
  return Op{counter, list, InnerListOp::Insert{ValueSlice::from_values(std::move(values)), pos}};
}

inline Op list_move(Counter counter, ContainerIdx list, IdLp elem, uint32_t from = 0,
                    uint32_t to = 0) {
  return Op{counter, list, InnerListOp::Move{from, elem, to}};
}

inline Op list_set(Counter counter, ContainerIdx list, IdLp elem, QuomValue value) {
  return Op{counter, list, InnerListOp::Set{elem, std::move(value)}};
}

inline Op tree_op(Counter counter, ContainerIdx tree, TreeOp op) {
  return Op{counter, tree, std::make_shared<const TreeOp>(std::move(op))};
}

// A change of `peer` from `counter` at `lamport` holding the ops (counters must follow on).
inline Change make_change(PeerID peer, Counter counter, Lamport lamport, std::vector<Op> ops) {
  Change c;
  c.id = ID{peer, counter};
  c.lamport = lamport;
  for (Op& op : ops) c.ops.push(std::move(op));
  return c;
}

// Container states keyed by the byte form of their ids, as a document would store them.
class FakeShallowRoot {
 public:
  explicit FakeShallowRoot(SharedArena arena) : arena_(std::move(arena)) {}

  void put(const ContainerID& id, ShallowContainerState state) {
    states_.insert_or_assign(id.to_bytes(), std::move(state));
  }
  // A key whose stored state does not decode.
  void put_undecodable(const ContainerID& id) { undecodable_.insert(id.to_bytes()); }
  // A raw key, which need not be a container id.
  void put_raw_key(Bytes key) { undecodable_.insert(std::move(key)); }
  // Held in memory, without a stored key.
  void hold(ContainerIdx idx, const ContainerID& id, ShallowContainerState state) {
    held_.push_back(idx);
    put(id, std::move(state));
  }

  int decodes() const { return *decodes_; }

  SharedShallowRootStore store() const {
    auto states = std::make_shared<std::map<Bytes, ShallowContainerState>>(states_);
    auto undecodable = std::make_shared<std::set<Bytes>>(undecodable_);
    ShallowRootStore store;
    store.scan_keys = [states, undecodable](BytesView start, BytesView end) {
      Bytes lo(start.begin(), start.end()), hi(end.begin(), end.end());
      std::vector<Bytes> keys;
      for (const auto& [key, _] : *states) {
        if (key >= lo && key < hi) keys.push_back(key);
      }
      for (const Bytes& key : *undecodable) {
        if (key >= lo && key < hi) keys.push_back(key);
      }
      return keys;
    };
    store.held_containers = [held = held_]() { return held; };
    store.decode_state =
        [states, undecodable, arena = arena_, decodes = decodes_](
            ContainerIdx idx) -> std::optional<Result<ShallowContainerState, QuomError>> {
      std::optional<ContainerID> id = arena.idx_to_id(idx);
      if (!id) return std::nullopt;
      Bytes key = id->to_bytes();
      ++*decodes;
      if (undecodable->contains(key)) {
        return Result<ShallowContainerState, QuomError>(err(QuomError::DecodeError{"bad state"}));
      }
      auto it = states->find(key);
      if (it == states->end()) return std::nullopt;
      return Result<ShallowContainerState, QuomError>(it->second);
    };
    return std::make_shared<sync::Mutex<ShallowRootStore>>(std::move(store));
  }

 private:
  SharedArena arena_;
  std::map<Bytes, ShallowContainerState> states_;
  std::set<Bytes> undecodable_;
  std::vector<ContainerIdx> held_;
  std::shared_ptr<int> decodes_ = std::make_shared<int>(0);
};

}  // namespace quom::history_test
