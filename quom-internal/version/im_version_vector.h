// ImVersionVector: a version vector in a persistent map, so that copies are O(1) and share
// structure; an edit copies only the nodes on the path to the touched peer.
//
//   ImVersionVector base = ImVersionVector::from_vv(vv);
//   ImVersionVector next = base;   // shares every node with base
//   next.insert(7, 12);            // copies at most one path; base is unchanged
//
// The map is a hash array mapped trie: each node holds up to 32 slots, chosen by five bits of the
// peer's mixed hash per level; a slot holds an entry or a child node. The mix is a bijection on 64
// bits, so two peers always part within 13 levels and no collision lists are needed. Iteration
// follows the slot order, which depends only on the set of peers, never on history or the run.
// A node reachable from one vector only is changed in place; a shared node is never changed, so
// copies may be read from several threads.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "quom-common/id.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

class ImVersionVector {
 public:
  ImVersionVector() = default;

  // Every entry of vv, zero and negative ones included.
  static ImVersionVector from_vv(const VersionVector& vv);
  // A plain vector with the same entries.
  VersionVector to_vv() const;

  // The peer's stored counter, if any.
  std::optional<Counter> get(PeerID peer) const;
  // Sets the peer's counter.
  void insert(PeerID peer, Counter counter);
  // Raises each peer to at least the other's counter, adding missing peers; entries below 1 of
  // the other are skipped.
  void extend_to_include_vv(const ImVersionVector& other);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Calls f(peer, counter) for every entry, in the map's fixed order.
  template <class F>
  void for_each(F&& f) const {
    if (root_) visit(*root_, f);
  }

 private:
  struct Node {
    uint32_t entry_bits = 0;                          // slots that hold an entry
    uint32_t child_bits = 0;                          // slots that hold a child
    std::vector<std::pair<PeerID, Counter>> entries;  // in slot order
    std::vector<std::shared_ptr<Node>> children;      // in slot order
  };

  template <class F>
  static void visit(const Node& node, F& f) {
    for (uint32_t bits = node.entry_bits | node.child_bits; bits != 0; bits &= bits - 1) {
      uint32_t bit = bits & (~bits + 1);
      if (node.entry_bits & bit) {
        const auto& [peer, counter] = node.entries[std::popcount(node.entry_bits & (bit - 1))];
        f(peer, counter);
      } else {
        visit(*node.children[std::popcount(node.child_bits & (bit - 1))], f);
      }
    }
  }

  // Sets the peer's counter in the subtree `node` (null when empty), whose parent is private to
  // this vector. Sets `added` when the peer was new.
  static void insert_at(std::shared_ptr<Node>& node, uint64_t hash, int shift, PeerID peer,
                        Counter counter, bool& added);
  static std::shared_ptr<Node> pair_node(std::pair<PeerID, Counter> a, std::pair<PeerID, Counter> b,
                                         int shift);

  std::shared_ptr<Node> root_;
  size_t size_ = 0;
};

}  // namespace quom
