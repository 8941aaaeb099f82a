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

Frontiers::Frontiers(std::vector<ID> ids) : one_{}, tag_(Tag::kEmpty) {
  std::sort(ids.begin(), ids.end());
  InternalMap::Map::sequence_type largest;
  for (size_t i = 0; i < ids.size(); ++i) {
    // Sorted by peer, then counter: the last id of each peer's run has its largest counter.
    if (i + 1 < ids.size() && ids[i + 1].peer == ids[i].peer) continue;
    largest.emplace_back(ids[i].peer, ids[i].counter);
  }
  if (largest.size() == 1) {
    *this = Frontiers(ID{largest[0].first, largest[0].second});
  } else if (largest.size() > 1) {
    InternalMap::Map map;
    map.adopt_sequence(boost::container::ordered_unique_range, std::move(largest));
    *this = Frontiers(InternalMap(std::move(map)));
  }
}

Frontiers::Kind Frontiers::kind() const {
  if (tag_ == Tag::kOne) return one_;
  if (tag_ == Tag::kMany) return many_;
  return Empty{};
}

void Frontiers::push(const ID& id) {
  if (tag_ == Tag::kEmpty) {
    *this = Frontiers(id);
  } else if (tag_ == Tag::kOne) {
    if (one_.peer == id.peer) {
      one_.counter = std::max(one_.counter, id.counter);
    } else {
      InternalMap::Map map;
      map.emplace(one_.peer, one_.counter);
      map.emplace(id.peer, id.counter);
      *this = Frontiers(InternalMap(std::move(map)));
    }
  } else {
    many_.insert(id.peer, id.counter);
  }
}

void Frontiers::remove(const ID& id) {
  if (tag_ == Tag::kOne) {
    if (one_ == id) tag_ = Tag::kEmpty;
  } else if (tag_ == Tag::kMany) {
    if (many_.remove_exact(id)) normalize();
  }
}

void Frontiers::normalize() {
  if (tag_ != Tag::kMany || many_.size() >= 2) return;
  if (many_.size() == 0) {
    become_empty();
  } else {
    auto [peer, counter] = *many_.map().begin();
    *this = Frontiers(ID{peer, counter});
  }
}

void Frontiers::update_on_new_change_in_general(const ID& last, const Frontiers& deps) {
  // The general path would give the same, only with more work.
  if (size() <= kShortcutMaxIds && *this == deps) {
    *this = Frontiers(last);
    return;
  }
  if (tag_ == Tag::kMany) {
    update_many_on_new_change(last, deps);
    return;
  }
  for (const ID& id : deps) remove(id);
  push(last);
}

void Frontiers::update_many_on_new_change(const ID& last, const Frontiers& deps) {
  // Concurrent heads are updated while an import still holds a copy of them: one pass builds the
  // result, where removing then pushing would copy the shared map and, on two heads, could turn it
  // into One and back into a new map.
  const auto is_dep = [&deps](PeerID peer, Counter counter) {
    if (deps.tag_ == Tag::kOne) return deps.one_ == ID{peer, counter};
    if (deps.tag_ != Tag::kMany) return false;
    const auto it = deps.many_.map().find(peer);
    return it != deps.many_.map().end() && it->second == counter;
  };
  if (many_.unique()) {
    // Normalized once at the end, so that a set passing through one id keeps its map.
    for (const ID& id : deps) many_.remove_exact(id);
    many_.insert(last.peer, last.counter);
    normalize();
    return;
  }
  const InternalMap::Map& map = many_.map();
  InternalMap::Map::sequence_type kept;
  kept.reserve(map.size() + 1);
  bool placed = false;
  for (const auto& [peer, counter] : map) {
    if (is_dep(peer, counter)) continue;
    if (!placed && peer >= last.peer) {
      placed = true;
      if (peer == last.peer) {
        kept.emplace_back(peer, std::max(counter, last.counter));
        continue;
      }
      kept.emplace_back(last.peer, last.counter);
    }
    kept.emplace_back(peer, counter);
  }
  if (!placed) kept.emplace_back(last.peer, last.counter);
  if (kept.size() == 1) {
    *this = Frontiers(ID{kept[0].first, kept[0].second});
    return;
  }
  InternalMap::Map out;
  out.adopt_sequence(boost::container::ordered_unique_range, std::move(kept));
  *this = Frontiers(InternalMap(std::move(out)));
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
