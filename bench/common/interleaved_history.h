// A random, densely interwoven history for the causal-graph benchmarks: each change sees its own
// peer's last change and the newest changes of two random other peers, with its deps shrunk to
// the heads among them as a real change would carry them.
#pragma once

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "quom-internal/dag/app_dag.h"
#include "quom-internal/dag/shrink_frontiers.h"

namespace quom::bench {

struct GeneratedChange {
  int index = 0;  // in generation order
  ID id;
  Lamport lamport = 0;
  Frontiers deps;
  Counter len = 0;
};

// Generates `count` changes of `peers` peers (ids 1..peers) and hands each to `add`, which must
// record it in `dag` before the next one is generated. `rng` is shared with `add`.
template <class Add>
void interleaved_history(int count, PeerID peers, const AppDag& dag, std::mt19937& rng, Add&& add) {
  std::vector<std::optional<ID>> last(peers);
  std::vector<Lamport> next_lamport(peers);
  for (int i = 0; i < count; ++i) {
    const PeerID p = rng() % peers;
    std::vector<ID> deps;
    Lamport lamport = 0;
    for (PeerID q : {p, PeerID(rng() % peers), PeerID(rng() % peers)}) {
      if (!last[q]) continue;
      deps.push_back(*last[q]);
      lamport = std::max(lamport, next_lamport[q]);
    }
    const Counter counter = last[p] ? last[p]->counter + 1 : 0;
    const Counter len = 1 + Counter(rng() % 3);
    Frontiers shrunk = version::try_shrink_frontiers(Frontiers(deps), dag).value();
    const ID id{p + 1, counter};
    add(GeneratedChange{i, id, lamport, std::move(shrunk), len});
    last[p] = ID{id.peer, counter + len - 1};
    next_lamport[p] = lamport + Lamport(len);
  }
}

}  // namespace quom::bench
