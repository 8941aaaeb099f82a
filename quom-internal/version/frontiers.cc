#include "quom-internal/version/frontiers.h"

#include <algorithm>
#include <ostream>

#include "base/byte_reader.h"
#include "base/byte_writer.h"

namespace quom {
namespace {

// Above this many ids a Many skips the equality shortcut of update_frontiers_on_new_change.
constexpr size_t kShortcutMaxIds = 8;

}  // namespace

InternalMap::Map& InternalMap::make_mut() {
  if (map_.use_count() != 1) map_ = std::make_shared<Map>(*map_);
  return *map_;
}

void InternalMap::insert(PeerID peer, Counter counter) {
  Map& map = make_mut();
  auto [it, inserted] = map.try_emplace(peer, counter);
  if (!inserted) it->second = std::max(it->second, counter);
}

bool InternalMap::remove_exact(const ID& id) {
  auto it = map_->find(id.peer);
  if (it == map_->end() || it->second != id.counter) return false;
  make_mut().erase(id.peer);
  return true;
}

Frontiers::Frontiers(std::vector<ID> ids) {
  std::sort(ids.begin(), ids.end());
  InternalMap::Map::sequence_type largest;
  for (size_t i = 0; i < ids.size(); ++i) {
    // Sorted by peer, then counter: the last id of each peer's run has its largest counter.
    if (i + 1 < ids.size() && ids[i + 1].peer == ids[i].peer) continue;
    largest.emplace_back(ids[i].peer, ids[i].counter);
  }
  if (largest.size() == 1) {
    kind_ = ID{largest[0].first, largest[0].second};
  } else if (largest.size() > 1) {
    InternalMap::Map map;
    map.adopt_sequence(boost::container::ordered_unique_range, std::move(largest));
    kind_ = InternalMap(std::move(map));
  }
}

void Frontiers::push(const ID& id) {
  if (empty()) {
    kind_ = id;
  } else if (ID* one = std::get_if<ID>(&kind_)) {
    if (one->peer == id.peer) {
      one->counter = std::max(one->counter, id.counter);
    } else {
      InternalMap::Map map;
      map.emplace(one->peer, one->counter);
      map.emplace(id.peer, id.counter);
      kind_ = InternalMap(std::move(map));
    }
  } else {
    std::get<InternalMap>(kind_).insert(id.peer, id.counter);
  }
}

void Frontiers::remove(const ID& id) {
  if (const ID* one = std::get_if<ID>(&kind_)) {
    if (*one == id) kind_ = Empty{};
  } else if (InternalMap* many = std::get_if<InternalMap>(&kind_)) {
    if (many->remove_exact(id)) normalize();
  }
}

void Frontiers::normalize() {
  const InternalMap* many = std::get_if<InternalMap>(&kind_);
  if (many == nullptr || many->size() >= 2) return;
  if (many->size() == 0) {
    kind_ = Empty{};
  } else {
    auto [peer, counter] = *many->map().begin();
    kind_ = ID{peer, counter};
  }
}

void Frontiers::update_frontiers_on_new_change(const ID& last, const Frontiers& deps) {
  // The general path would give the same, only with more work (and it must not walk deps while
  // changing them, when deps is this very set).
  if (&deps == this || (size() <= kShortcutMaxIds && *this == deps)) {
    kind_ = last;
    return;
  }
  for (const ID& id : deps) remove(id);
  push(last);
}

size_t Frontiers::size() const {
  if (empty()) return 0;
  if (std::holds_alternative<ID>(kind_)) return 1;
  return std::get<InternalMap>(kind_).size();
}

std::optional<ID> Frontiers::as_single() const {
  if (const ID* one = std::get_if<ID>(&kind_)) return *one;
  return std::nullopt;
}

Frontiers::const_iterator Frontiers::begin() const {
  if (const ID* one = std::get_if<ID>(&kind_)) return const_iterator(one, {});
  if (const InternalMap* many = std::get_if<InternalMap>(&kind_)) {
    return const_iterator(nullptr, many->map().begin());
  }
  return const_iterator();
}

Frontiers::const_iterator Frontiers::end() const {
  if (const InternalMap* many = std::get_if<InternalMap>(&kind_)) {
    return const_iterator(nullptr, many->map().end());
  }
  return const_iterator();
}

bool operator==(const Frontiers& a, const Frontiers& b) {
  if (a.size() != b.size()) return false;
  const InternalMap* ma = std::get_if<InternalMap>(&a.kind_);
  const InternalMap* mb = std::get_if<InternalMap>(&b.kind_);
  if (ma && mb) return ma->shares_with(*mb) || ma->map() == mb->map();
  return a.as_single() == b.as_single();
}

Bytes Frontiers::encode() const {
  ByteWriter w;
  w.len(size());
  for (const ID& id : *this) {
    w.varint_u64(id.peer);
    w.varint_i32(id.counter);
  }
  return w.take();
}

Result<Frontiers, QuomError> Frontiers::decode(BytesView bytes) {
  ByteReader r(bytes);
  auto read_ids = [&r]() -> DecodeResult<std::vector<ID>> {
    uint64_t count = QUOM_TRY(r.len());
    std::vector<ID> ids;
    ids.reserve(r.reserve_hint(count, sizeof(ID)));
    for (uint64_t i = 0; i < count; ++i) {
      PeerID peer = QUOM_TRY(r.varint_u64());
      Counter counter = QUOM_TRY(r.varint_i32());
      ids.push_back(ID{peer, counter});
    }
    return ids;
  };
  DecodeResult<std::vector<ID>> ids = read_ids();
  if (!ids.ok()) return err(QuomError::DecodeError{"Decode Frontiers error"});
  return Frontiers(std::move(*ids));
}

std::string Frontiers::debug_string(bool pretty) const {
  std::string out = "Frontiers([";
  bool first = true;
  for (const ID& id : *this) {
    if (pretty) {
      out += "\n    " + to_string(id) + ",";
    } else {
      if (!first) out += ", ";
      out += to_string(id);
    }
    first = false;
  }
  if (pretty && !first) out += "\n";
  out += "])";
  return out;
}

std::ostream& operator<<(std::ostream& os, const Frontiers& f) {
  return os << f.debug_string();
}

}  // namespace quom
