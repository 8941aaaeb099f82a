// Helpers of the replay tests: a change store in memory behind a ChangeLookup, and a history
// that feeds the causal graph, its node store and the change store as the op log does.
#pragma once

#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "quom-internal/change/change.h"
#include "quom-internal/dag/app_dag.h"
#include "quom-internal/dag/dag_node_source.h"
#include "quom-internal/oplog/change_lookup.h"

namespace quom::testing {

inline ContainerIdx container(uint32_t index) {
  return ContainerIdx::from_index_and_type(index, ContainerType::List);
}

// One op of `atoms` atoms on a container.
struct OpSpec {
  ContainerIdx container;
  size_t atoms = 1;
};

inline Change make_change(ID id, Lamport lamport, std::vector<ID> deps,
                          const std::vector<OpSpec>& ops) {
  Change c;
  c.id = id;
  c.lamport = lamport;
  c.deps = Frontiers(std::move(deps));
  Counter counter = id.counter;
  for (const OpSpec& o : ops) {
    QuomList values(o.atoms);
    c.ops.push(Op{counter, o.container,
                  InnerListOp::Insert{ValueSlice::from_values(std::move(values)), 0}});
    counter += static_cast<Counter>(o.atoms);
  }
  return c;
}

// Changes in blocks of one change each, keyed by their first id. Copies share the store.
class MemChangeStore {
 public:
  void insert(Change c) {
    const ID key = c.id;
    state_->changes[key] = SharedBlock::make(ChangesBlock::from_change(std::move(c), 0));
  }
  // Takes a change out, as if its block could not be parsed.
  void erase(const ID& first) { state_->changes.erase(first); }
  void set_corrupt_block_error(std::optional<QuomError> e) { state_->corrupt = std::move(e); }
  void set_iter_error(std::optional<QuomError> e) { state_->iter_error = std::move(e); }

  ChangeLookup lookup() const {
    std::shared_ptr<State> s = state_;
    return ChangeLookup{
        .iter_changes = [s](const IdSpan& span) -> Result<std::vector<BlockChangeRef>, QuomError> {
          if (s->iter_error) return err(*s->iter_error);
          std::vector<BlockChangeRef> out;
          if (span.empty()) return out;
          auto it = s->changes.upper_bound(span.id_start());
          if (it != s->changes.begin()) {
            auto prev = std::prev(it);
            if (prev->first.peer == span.peer &&
                prev->second->counter_range.end > span.counter.start) {
              it = prev;
            }
          }
          for (; it != s->changes.end() && it->first.peer == span.peer &&
                 it->first.counter < span.counter.end;
               ++it) {
            out.push_back(BlockChangeRef{it->second, 0});
          }
          return out;
        },
        .get_change = [s](const ID& id) -> std::optional<BlockChangeRef> {
          auto it = s->changes.upper_bound(id);
          if (it == s->changes.begin()) return std::nullopt;
          --it;
          if (it->first.peer != id.peer || it->second->counter_range.end <= id.counter) {
            return std::nullopt;
          }
          return BlockChangeRef{it->second, 0};
        },
        .corrupt_block_error = [s] { return s->corrupt; },
        .owner = nullptr,
    };
  }

 private:
  struct State {
    std::map<ID, SharedBlock> changes;  // one block per change
    std::optional<QuomError> corrupt;
    std::optional<QuomError> iter_error;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline DagChange dag_change(const Change& c) {
  return DagChange{c.id, c.lamport, c.deps, static_cast<Counter>(c.atom_len())};
}

// A history fed like the op log feeds it: the graph, its node store and the change store get
// every change, one block per change.
struct ReplayHistory {
  MemDagNodeStore nodes;
  AppDag dag{nodes.source()};
  MemChangeStore changes;

  void add(const Change& c) {
    dag.handle_new_change(dag_change(c), false);
    store_only(c);
  }
  // For a history loaded lazily (a snapshot): the stores get the change, the graph does not.
  void store_only(const Change& c) {
    nodes.push_block({dag_change(c)});
    changes.insert(c);
  }
  VersionVector vv(const Frontiers& f) const {
    auto r = dag.try_frontiers_to_vv(f);
    if (!r.ok() || !r.value()) QUOM_PANIC("test versions should be in the dag");
    return *r.value();
  }
};

}  // namespace quom::testing
