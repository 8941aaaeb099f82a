#include "quom-internal/oplog/change_store/stored_history_check.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/oplog/change_store/block_key.h"

namespace quom {
namespace {

QuomError corrupt_history() {
  return QuomError::DecodeDataCorruptionError{};
}

// What the check keeps of one block's header.
struct StoredBlock {
  decltype(ChangesBlockHeader::counters) counters;  // each change's start, then the block's end
  decltype(ChangesBlockHeader::lamports) lamports;  // each change's
  decltype(ChangesBlockHeader::deps) deps;          // each change's
  Counter start() const { return counters.front(); }
  Counter end() const { return counters.back(); }
};

// One peer's blocks, ascending by first counter.
using PeerBlocks = std::vector<StoredBlock>;

// The Lamport time of the op at `counter` in the peer's blocks; none when no block holds it.
std::optional<Lamport> lamport_of(const PeerBlocks& blocks, Counter counter) {
  auto block = std::upper_bound(blocks.begin(), blocks.end(), counter,
                                [](Counter c, const StoredBlock& b) { return c < b.start(); });
  if (block == blocks.begin()) return std::nullopt;
  --block;
  if (counter >= block->end()) return std::nullopt;
  auto change = std::upper_bound(block->counters.begin(), block->counters.end() - 1, counter);
  const size_t i = static_cast<size_t>(change - block->counters.begin()) - 1;
  return static_cast<Lamport>(block->lamports[i] +
                              static_cast<uint32_t>(counter - block->counters[i]));
}

// Every peer's blocks run from its start counter to its end without a gap or an overlap.
bool runs_are_whole(const std::map<PeerID, PeerBlocks>& blocks, const VersionVector& vv,
                    const VersionVector& start_vv) {
  for (const auto& [peer, counter] : start_vv) {
    if (counter < 0) return false;
  }
  std::set<PeerID> peers;
  for (const auto& [peer, counter] : vv) {
    if (counter < start_vv.get(peer)) return false;
    peers.insert(peer);
  }
  for (const auto& [peer, run] : blocks) peers.insert(peer);
  for (PeerID peer : peers) {
    Counter next = start_vv.get(peer);
    auto run = blocks.find(peer);
    if (run != blocks.end()) {
      for (const StoredBlock& b : run->second) {
        if (b.start() != next) return false;
        next = b.end();
      }
    }
    if (next != vv.get(peer)) return false;
  }
  return true;
}

// The heads of the version `vv`: each peer's last op that no stored change names as a
// dependency. A peer whose ops all lie before the start of a shallow history has its last op as a
// head only when the start frontiers name it; its stored successors on other peers name it then.
std::set<ID> heads_of(const std::map<PeerID, PeerBlocks>& blocks, const VersionVector& vv,
                      const VersionVector& start_vv, const Frontiers& start_frontiers) {
  std::set<ID> named;
  for (const auto& [peer, run] : blocks) {
    for (const StoredBlock& b : run) {
      for (const Frontiers& deps : b.deps) named.insert(deps.begin(), deps.end());
    }
  }
  std::set<ID> heads;
  for (const auto& [peer, end] : vv) {
    if (end <= 0) continue;
    const ID last{peer, end - 1};
    if (named.contains(last)) continue;
    if (end > start_vv.get(peer) ||
        std::find(start_frontiers.begin(), start_frontiers.end(), last) != start_frontiers.end())
      heads.insert(last);
  }
  return heads;
}

}  // namespace

Result<void, QuomError> check_stored_history(const kv::KvStore& store, const VersionVector& vv,
                                             const VersionVector& start_vv,
                                             const Frontiers& frontiers,
                                             const Frontiers& start_frontiers) {
  std::map<PeerID, PeerBlocks> blocks;
  auto scan = store.scan(kv::Bound::unbounded(), kv::Bound::unbounded());
  while (std::optional<kv::KvEntry> e = scan->next()) {
    std::optional<ID> id = id_of_block_key(e->key);
    if (!id) continue;
    ChangesBlockHeader h = QUOM_TRY(decode_header(e->value.view()));
    if (h.peer != id->peer || h.counter != id->counter) return err(corrupt_history());
    // Changes follow each other; only the last may be empty (as the full parse requires).
    for (size_t i = 0; i + 1 < h.n_changes; ++i) {
      if (h.counters[i + 1] <= h.counters[i]) return err(corrupt_history());
    }
    if (h.counters[h.n_changes] < h.counters[h.n_changes - 1]) return err(corrupt_history());
    blocks[h.peer].push_back({std::move(h.counters), std::move(h.lamports), std::move(h.deps)});
  }
  // The store scans in key order, which is counter order only for counters below 2^31: a
  // negative start shows as a gap.
  if (!runs_are_whole(blocks, vv, start_vv)) return err(corrupt_history());

  // A held op's Lamport time; none for an op the history lacks. An op before the start of a
  // shallow history is cut off and has none to compare.
  auto held = [&](const ID& id) -> std::optional<Lamport> {
    auto run = blocks.find(id.peer);
    if (id.counter < 0 || run == blocks.end()) return std::nullopt;
    return lamport_of(run->second, id.counter);
  };
  for (const auto& [peer, run] : blocks) {
    for (const StoredBlock& b : run) {
      for (size_t i = 0; i < b.deps.size(); ++i) {
        for (const ID& dep : b.deps[i]) {
          if (dep.counter >= 0 && dep.counter < start_vv.get(dep.peer)) continue;
          std::optional<Lamport> lamport = held(dep);
          if (!lamport || *lamport >= b.lamports[i]) return err(corrupt_history());
        }
      }
    }
  }
  for (const ID& id : frontiers) {
    if (!held(id)) return err(corrupt_history());
  }
  // The frontiers are exactly the heads: frontiers short of them would export a history that
  // reads as less than this one, and one re-imported as empty.
  const std::set<ID> heads = heads_of(blocks, vv, start_vv, start_frontiers);
  if (heads.size() != frontiers.size() ||
      !std::all_of(frontiers.begin(), frontiers.end(),
                   [&](const ID& id) { return heads.contains(id); })) {
    return err(corrupt_history());
  }
  return {};
}

}  // namespace quom
