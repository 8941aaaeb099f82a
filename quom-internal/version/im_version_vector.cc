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

std::shared_ptr<const ImVersionVector::Node> ImVersionVector::pair_node(
    std::pair<PeerID, Counter> a, std::pair<PeerID, Counter> b, int shift) {
  // Distinct hashes differ in some 5-bit group of the 64 bits.
  QUOM_CHECK(shift < 64);
  uint64_t ha = mix(a.first), hb = mix(b.first);
  uint32_t ba = slot_bit(ha, shift), bb = slot_bit(hb, shift);
  Node node;
  if (ba == bb) {
    node.child_bits = ba;
    node.children.push_back(pair_node(a, b, shift + kBitsPerLevel));
  } else {
    node.entry_bits = ba | bb;
    if (ba < bb) {
      node.entries = {a, b};
    } else {
      node.entries = {b, a};
    }
  }
  return std::make_shared<const Node>(std::move(node));
}

std::shared_ptr<const ImVersionVector::Node> ImVersionVector::insert_at(
    const std::shared_ptr<const Node>& node, uint64_t hash, int shift, PeerID peer, Counter counter,
    bool& added) {
  uint32_t bit = slot_bit(hash, shift);
  if (!node) {
    added = true;
    Node fresh;
    fresh.entry_bits = bit;
    fresh.entries.emplace_back(peer, counter);
    return std::make_shared<const Node>(std::move(fresh));
  }
  if (node->child_bits & bit) {
    size_t i = index_below(node->child_bits, bit);
    auto child = insert_at(node->children[i], hash, shift + kBitsPerLevel, peer, counter, added);
    if (child == node->children[i]) return node;
    Node copy = *node;
    copy.children[i] = std::move(child);
    return std::make_shared<const Node>(std::move(copy));
  }
  if (node->entry_bits & bit) {
    size_t i = index_below(node->entry_bits, bit);
    const std::pair<PeerID, Counter>& old = node->entries[i];
    if (old.first == peer && old.second == counter) return node;
    Node copy = *node;
    if (old.first == peer) {
      copy.entries[i].second = counter;
    } else {
      // Two peers in one slot: both move one level down.
      added = true;
      auto child = pair_node(old, {peer, counter}, shift + kBitsPerLevel);
      copy.entries.erase(at(copy.entries, i));
      copy.entry_bits &= ~bit;
      copy.children.insert(at(copy.children, index_below(copy.child_bits, bit)), std::move(child));
      copy.child_bits |= bit;
    }
    return std::make_shared<const Node>(std::move(copy));
  }
  added = true;
  Node copy = *node;
  copy.entries.insert(at(copy.entries, index_below(copy.entry_bits, bit)), {peer, counter});
  copy.entry_bits |= bit;
  return std::make_shared<const Node>(std::move(copy));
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
  bool added = false;
  root_ = insert_at(root_, mix(peer), 0, peer, counter, added);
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
