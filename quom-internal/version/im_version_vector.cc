#include "quom-internal/version/im_version_vector.h"

#include <algorithm>

#include "base/panic.h"

namespace quom {
namespace {

constexpr int kBitsPerLevel = 5;

// A bijective 64-bit mix (each step is invertible), so distinct peers never share a hash.
uint64_t mix(PeerID peer) {
  uint64_t x = peer;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

uint32_t slot_bit(uint64_t hash, int shift) {
  return uint32_t{1} << ((hash >> shift) & 31);
}

size_t index_below(uint32_t bits, uint32_t bit) {
  return static_cast<size_t>(std::popcount(bits & (bit - 1)));
}

template <class V>
auto at(V& v, size_t i) {
  return v.begin() + static_cast<ptrdiff_t>(i);
}

}  // namespace

std::shared_ptr<ImVersionVector::Node> ImVersionVector::pair_node(std::pair<PeerID, Counter> a,
                                                                  std::pair<PeerID, Counter> b,
                                                                  int shift) {
  // Distinct hashes differ in some 5-bit group of the 64 bits.
  QUOM_CHECK(shift < 64);
  uint32_t ba = slot_bit(mix(a.first), shift), bb = slot_bit(mix(b.first), shift);
  auto node = std::make_shared<Node>();
  if (ba == bb) {
    node->child_bits = ba;
    node->children.push_back(pair_node(a, b, shift + kBitsPerLevel));
  } else {
    node->entry_bits = ba | bb;
    if (ba < bb) {
      node->entries = {a, b};
    } else {
      node->entries = {b, a};
    }
  }
  return node;
}

void ImVersionVector::insert_at(std::shared_ptr<Node>& node, uint64_t hash, int shift, PeerID peer,
                                Counter counter, bool& added) {
  uint32_t bit = slot_bit(hash, shift);
  if (!node) {
    added = true;
    node = std::make_shared<Node>();
    node->entry_bits = bit;
    node->entries.emplace_back(peer, counter);
    return;
  }
  // The parent is private, so a count of one means no other vector reaches this node.
  if (node.use_count() != 1) node = std::make_shared<Node>(*node);
  Node& n = *node;
  if (n.child_bits & bit) {
    insert_at(n.children[index_below(n.child_bits, bit)], hash, shift + kBitsPerLevel, peer,
              counter, added);
    return;
  }
  if (n.entry_bits & bit) {
    size_t i = index_below(n.entry_bits, bit);
    if (n.entries[i].first == peer) {
      n.entries[i].second = counter;
      return;
    }
    // Two peers in one slot: both move one level down.
    added = true;
    auto child = pair_node(n.entries[i], {peer, counter}, shift + kBitsPerLevel);
    n.entries.erase(at(n.entries, i));
    n.entry_bits &= ~bit;
    n.children.insert(at(n.children, index_below(n.child_bits, bit)), std::move(child));
    n.child_bits |= bit;
    return;
  }
  added = true;
  n.entries.insert(at(n.entries, index_below(n.entry_bits, bit)), {peer, counter});
  n.entry_bits |= bit;
}

ImVersionVector ImVersionVector::from_vv(const VersionVector& vv) {
  ImVersionVector out;
  for (const auto& [peer, counter] : vv) out.insert(peer, counter);
  return out;
}

VersionVector ImVersionVector::to_vv() const {
  VersionVector::Map::sequence_type entries;
  entries.reserve(size_);
  for_each([&](PeerID peer, Counter counter) { entries.emplace_back(peer, counter); });
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  VersionVector::Map map;
  map.adopt_sequence(boost::container::ordered_unique_range, std::move(entries));
  return VersionVector(std::move(map));
}

std::optional<Counter> ImVersionVector::get(PeerID peer) const {
  uint64_t hash = mix(peer);
  const Node* node = root_.get();
  for (int shift = 0; node != nullptr; shift += kBitsPerLevel) {
    uint32_t bit = slot_bit(hash, shift);
    if (node->entry_bits & bit) {
      const auto& entry = node->entries[index_below(node->entry_bits, bit)];
      if (entry.first == peer) return entry.second;
      return std::nullopt;
    }
    if (!(node->child_bits & bit)) return std::nullopt;
    node = node->children[index_below(node->child_bits, bit)].get();
  }
  return std::nullopt;
}

void ImVersionVector::insert(PeerID peer, Counter counter) {
  if (get(peer) == counter) return;  // spares copying a shared path
  bool added = false;
  insert_at(root_, mix(peer), 0, peer, counter, added);
  if (added) ++size_;
}

void ImVersionVector::extend_to_include_vv(const ImVersionVector& other) {
  if (root_ == other.root_) return;
  other.for_each([this](PeerID peer, Counter counter) {
    if (counter < 1) return;
    std::optional<Counter> current = get(peer);
    if (!current || *current < counter) insert(peer, counter);
  });
}

}  // namespace quom
