#include "quom-internal/version/version_vector.h"

#include <algorithm>
#include <ostream>

#include <boost/container/small_vector.hpp>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "quom-internal/version/im_version_vector.h"

namespace quom {
namespace {

using Entry = std::pair<PeerID, Counter>;

Counter clamp0(Counter c) {
  return c > 0 ? c : 0;
}

// Visits the union of both maps' peers in ascending order, calling f(peer, x, y) with each side's
// stored counter or nullptr where that side lacks the peer. Stops early when f returns false.
template <class F>
void merge_peers(const VersionVector::Map& a, const VersionVector::Map& b, F&& f) {
  auto i = a.begin(), j = b.begin();
  while (i != a.end() || j != b.end()) {
    bool go_on;
    if (j == b.end() || (i != a.end() && i->first < j->first)) {
      go_on = f(i->first, &i->second, nullptr);
      ++i;
    } else if (i == a.end() || j->first < i->first) {
      go_on = f(j->first, nullptr, &j->second);
      ++j;
    } else {
      go_on = f(i->first, &i->second, &j->second);
      ++i;
      ++j;
    }
    if (!go_on) return;
  }
}

}  // namespace

VersionVector::VersionVector(std::initializer_list<std::pair<PeerID, Counter>> entries) {
  for (const auto& [peer, counter] : entries) set(peer, counter);
}

Counter VersionVector::get_by_search(PeerID peer) const {
  auto it = map_.find(peer);
  return it == map_.end() ? 0 : it->second;
}

Counter VersionVector::value_of(PeerID peer) const {
  return clamp0(get(peer));
}

bool operator==(const VersionVector& a, const VersionVector& b) {
  bool equal = true;
  merge_peers(a.map_, b.map_, [&](PeerID, const Counter* x, const Counter* y) {
    equal = clamp0(x ? *x : 0) == clamp0(y ? *y : 0);
    return equal;
  });
  return equal;
}

std::partial_ordering VersionVector::partial_cmp(const VersionVector& other) const {
  bool ge = true, le = true;
  merge_peers(map_, other.map_, [&](PeerID, const Counter* x, const Counter* y) {
    Counter cx = clamp0(x ? *x : 0), cy = clamp0(y ? *y : 0);
    if (cx < cy) ge = false;
    if (cx > cy) le = false;
    return ge || le;
  });
  if (ge && le) return std::partial_ordering::equivalent;
  if (ge) return std::partial_ordering::greater;
  if (le) return std::partial_ordering::less;
  return std::partial_ordering::unordered;
}

VersionVectorDiff VersionVector::diff(const VersionVector& other) const {
  VersionVectorDiff out;
  merge_peers(map_, other.map_, [&](PeerID peer, const Counter* x, const Counter* y) {
    if (x && y) {
      Counter cx = clamp0(*x), cy = clamp0(*y);
      if (cx > cy) out.left.emplace_hint(out.left.end(), peer, CounterSpan{cy, cx});
      if (cx < cy) out.right.emplace_hint(out.right.end(), peer, CounterSpan{cx, cy});
    } else if (x && *x > 0) {
      out.left.emplace_hint(out.left.end(), peer, CounterSpan{0, *x});
    } else if (y && *y > 0) {
      out.right.emplace_hint(out.right.end(), peer, CounterSpan{0, *y});
    }
    return true;
  });
  return out;
}

VersionVector VersionVector::intersection(const VersionVector& other) const {
  VersionVector out;
  out.map_.reserve(std::min(size(), other.size()));
  merge_peers(map_, other.map_, [&](PeerID peer, const Counter* x, const Counter* y) {
    if (x && y) {
      Counter m = std::min(clamp0(*x), clamp0(*y));
      if (m > 0) out.map_.emplace_hint(out.map_.end(), peer, m);
    }
    return true;
  });
  return out;
}

template <class Entries>
void VersionVector::extend_sorted(const Entries& entries) {
  boost::container::small_vector<Entry, 8> missing;
  auto it = map_.begin();
  for (const auto& [peer, counter] : entries) {
    if (counter < 1) continue;
    while (it != map_.end() && it->first < peer) ++it;
    if (it != map_.end() && it->first == peer) {
      it->second = std::max(it->second, counter);
    } else {
      missing.emplace_back(peer, counter);
    }
  }
  if (!missing.empty()) {
    map_.insert(boost::container::ordered_unique_range, missing.begin(), missing.end());
  }
}

void VersionVector::extend_to_include_vv(const VersionVector& other) {
  extend_sorted(other.map_);
}

void VersionVector::extend_to_include_vv(const ImVersionVector& other) {
  boost::container::small_vector<Entry, 8> entries;
  entries.reserve(other.size());
  other.for_each([&](PeerID peer, Counter counter) { entries.emplace_back(peer, counter); });
  std::sort(entries.begin(), entries.end());
  extend_sorted(entries);
}

std::vector<IdSpan> VersionVector::sub_vec(const VersionVector& other) const {
  std::vector<IdSpan> out;
  for (const IdSpan& span : sub_iter(other)) out.push_back(span);
  return out;
}

VersionVector VersionVector::from_im_vv(const ImVersionVector& im) {
  return im.to_vv();
}

Bytes VersionVector::encode() const {
  ByteWriter w;
  w.mutable_bytes().reserve(10 + map_.size() * 15);  // the longest varints
  w.len(map_.size());
  for (const auto& [peer, counter] : map_) {
    w.varint_u64(peer);
    w.varint_i32(counter);
  }
  return w.take();
}

Result<VersionVector, QuomError> VersionVector::decode(BytesView bytes) {
  ByteReader r(bytes);
  auto read_entries = [&r]() -> DecodeResult<Map::sequence_type> {
    uint64_t count = QUOM_TRY(r.len());
    Map::sequence_type entries;
    entries.reserve(r.reserve_hint(count, sizeof(Entry)));
    for (uint64_t i = 0; i < count; ++i) {
      PeerID peer = QUOM_TRY(r.varint_u64());
      Counter counter = QUOM_TRY(r.varint_i32());
      entries.emplace_back(peer, counter);
    }
    return entries;
  };
  DecodeResult<Map::sequence_type> read = read_entries();
  if (!read.ok()) return err(QuomError::DecodeVersionVectorError{});
  Map::sequence_type& entries = *read;
  auto by_peer = [](const auto& a, const auto& b) { return a.first < b.first; };
  auto same_peer = [](const auto& a, const auto& b) { return a.first == b.first; };
  // Our own writer sorts, so the usual input is ascending without repeats. Other orders are legal:
  // the stable sort keeps a repeated peer's entries in input order, and keeping the last of each
  // run lets the later entry win.
  if (!std::is_sorted(entries.begin(), entries.end(), by_peer) ||
      std::adjacent_find(entries.begin(), entries.end(), same_peer) != entries.end()) {
    std::stable_sort(entries.begin(), entries.end(), by_peer);
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
      entries[kept++] = entries[i];
    }
    entries.resize(kept);
  }
  Map map;
  map.adopt_sequence(boost::container::ordered_unique_range, std::move(entries));
  return VersionVector(std::move(map));
}

std::string VersionVector::debug_string() const {
  std::string out = "VersionVector({";
  bool first = true;
  for (const auto& [peer, counter] : map_) {
    if (!first) out += ", ";
    first = false;
    out += std::to_string(peer) + ": " + std::to_string(counter);
  }
  out += "})";
  return out;
}

std::ostream& operator<<(std::ostream& os, const VersionVector& vv) {
  return os << vv.debug_string();
}

}  // namespace quom
