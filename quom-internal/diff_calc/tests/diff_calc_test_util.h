// Helpers of the diff calculator tests: an op log that takes map sets by container id and
// computes each change's Lamport time from its deps, the diffs between its versions, and map
// states that apply a calculation's records parents first.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/panic.h"
#include "quom-internal/diff_calc/tests/calc_test_util.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/doc_inner.h"
#include "quom-internal/state/map_state.h"

namespace quom {

// For readable failures of the tests that compare map entries.
inline void PrintTo(const MapValue& value, std::ostream* os) {
  *os << debug_string(value);
}

}  // namespace quom

namespace quom::diff_calc_test {

// One map set: the map, the key and the value (none deletes).
struct Set {
  ContainerID map;
  std::string key;
  std::optional<QuomValue> value;
};

inline ContainerID root_map(std::string_view name = "m") {
  return ContainerID::new_root(name, ContainerType::Map);
}
inline ContainerID child(ContainerType type, ID created_by) {
  return ContainerID(ContainerID::Normal{created_by.peer, created_by.counter, type});
}
inline QuomValue container_value(const ContainerID& id) {
  return QuomValue(id);
}

// The change `peer` makes next on `deps` (ids the op log holds), setting `sets` in order. Op
// container indexes come from `arena`.
inline Change make_change(const OpLog& oplog, const SharedArena& arena, PeerID peer,
                          const Frontiers& deps, const std::vector<Set>& sets) {
  Change c = calc_test::next_change(oplog, peer, deps);
  Counter counter = c.id.counter;
  for (const Set& s : sets) {
    c.ops.push(
        Op{counter++, arena.register_container(s.map), MapSet{InternalString(s.key), s.value}});
  }
  return c;
}

struct History : calc_test::CalcHistory {
  // Adds the change of `peer` on `deps` (the current heads when none) and returns its first id.
  ID add(PeerID peer, const std::vector<Set>& sets, std::optional<Frontiers> deps = std::nullopt) {
    Change c = make_change(oplog, arena, peer, deps ? *deps : oplog.dag().frontiers(), sets);
    const ID id = c.id;
    oplog.insert_new_change(std::move(c), false);
    return id;
  }
};

// The map delta of a record; null when it has none.
inline const MapDelta* map_delta(const InternalContainerDiff* d) {
  if (d == nullptr) return nullptr;
  const InternalDiff* internal = d->diff.as_internal();
  return internal ? internal->get_if<MapDelta>() : nullptr;
}

// Every entry of a map state, tombstones included, by key.
inline std::map<std::string, MapValue> entries_of(const MapState& state) {
  std::map<std::string, MapValue> out;
  state.entries().for_each([&](const InternalString& key, const MapValue& v) {
    out.emplace(std::string(key.str()), v);
  });
  return out;
}

// The map states of a document, each container's state made when a record first names it. The
// records of one calculation apply parents first, as the document state orders them.
class MapStates {
 public:
  explicit MapStates(SharedArena arena) : doc_(std::make_shared<QuomDocInner>(arena)) {}

  void apply(const DiffCalcResult& result) {
    std::vector<const InternalContainerDiff*> order;
    for (const InternalContainerDiff& d : result.diffs) order.push_back(&d);
    std::stable_sort(order.begin(), order.end(),
                     [&](const auto* a, const auto* b) { return depth(a->idx) < depth(b->idx); });
    for (const InternalContainerDiff* d : order) {
      MapState& state = states_.try_emplace(d->idx, d->idx).first->second;
      const InternalDiff* internal = d->diff.as_internal();
      if (internal == nullptr) continue;
      ASSERT_TRUE(state.apply_diff(*internal, ApplyContext{doc_, d->mode}).ok());
    }
  }

  // Entries by container index; containers without entries are left out.
  std::map<ContainerIdx, std::map<std::string, MapValue>> entries() const {
    std::map<ContainerIdx, std::map<std::string, MapValue>> out;
    for (const auto& [idx, state] : states_) {
      if (!state.is_state_empty()) out.emplace(idx, entries_of(state));
    }
    return out;
  }

 private:
  uint16_t depth(ContainerIdx idx) const {
    std::optional<uint16_t> d = doc_->arena.get_depth(idx);
    if (!d) QUOM_PANIC("a record's container should have a depth");
    return *d;
  }

  std::shared_ptr<QuomDocInner> doc_;
  std::map<ContainerIdx, MapState> states_;
};

}  // namespace quom::diff_calc_test
