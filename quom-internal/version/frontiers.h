// Frontiers: a version named by its heads, the ids of the latest operations it contains.
//
//   Frontiers f;                    // Empty
//   f.push(ID{1, 7});               // One(7@1)
//   f.push(ID{2, 0});               // Many {7@1, 0@2}
//   f.remove(ID{1, 7});             // One(0@2)
//   Bytes b = f.encode();           // 01 02 00
//
// A set holds at most one id per peer (adding an id keeps the peer's larger counter), and its kind
// follows from its size: 0 ids Empty, 1 One (held inline), 2 or more Many (a shared map, copied
// on the first write through a copy). Every operation keeps that form; equality relies on it.
// Many keeps its ids sorted by peer, so iteration, debug text and byte form share one order.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/container/flat_map.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"

namespace quom {

// The shared map of a Many frontiers: one counter per peer, copy on write.
class InternalMap {
 public:
  using Map = boost::container::flat_map<PeerID, Counter>;

  explicit InternalMap(Map map) : map_(std::make_shared<Map>(std::move(map))) {}

  // Makes the map private if shared; a present peer keeps the larger counter.
  void insert(PeerID peer, Counter counter);
  // Deletes the id's peer when it holds exactly the id's counter; true when deleted.
  bool remove_exact(const ID& id);

  const Map& map() const { return *map_; }
  size_t size() const { return map_->size(); }
  // True when both share one map (so they are equal without looking).
  bool shares_with(const InternalMap& other) const { return map_ == other.map_; }

 private:
  Map& make_mut();

  std::shared_ptr<Map> map_;  // never null
};

class Frontiers {
 public:
  struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  // Empty, One, Many, in this order.
  using Kind = std::variant<Empty, ID, InternalMap>;

  class const_iterator {
   public:
    using value_type = ID;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    ID operator*() const { return one_ ? *one_ : ID{it_->first, it_->second}; }
    const_iterator& operator++() {
      if (one_) {
        one_ = nullptr;
      } else {
        ++it_;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    friend class Frontiers;
    const_iterator(const ID* one, InternalMap::Map::const_iterator it) : one_(one), it_(it) {}

    const ID* one_ = nullptr;  // the id of a One not yet visited
    InternalMap::Map::const_iterator it_{};
  };

  Frontiers() = default;
  explicit Frontiers(const ID& id) : kind_(id) {}
  // The same as pushing the ids in turn: the largest counter per peer.
  explicit Frontiers(std::vector<ID> ids);
  template <class Ids>
  static Frontiers from_iter(const Ids& ids) {
    Frontiers out;
    for (const ID& id : ids) out.push(id);
    return out;
  }

  // Adds the id; a peer already present keeps the larger counter.
  void push(const ID& id);
  // Removes the id only when its peer holds exactly its counter.
  void remove(const ID& id);
  // For a change appended to the history: removes the change's dependencies, then pushes its last
  // id (when the frontiers are the dependencies, that is just One(last)).
  void update_frontiers_on_new_change(const ID& last, const Frontiers& deps);

  size_t size() const;
  bool empty() const { return std::holds_alternative<Empty>(kind_); }
  // The id when the set holds exactly one.
  std::optional<ID> as_single() const;
  const Kind& kind() const { return kind_; }

  // Ids of a Many ascending by peer.
  const_iterator begin() const;
  const_iterator end() const;

  // Byte form (compact encoding), ids ascending by peer:
  //   id count      u64 varint
  //   per id        peer as u64 varint, counter as zig-zag i32 varint
  // Empty is the single byte 00. Never fails.
  Bytes encode() const;
  // Reads the count and exactly that many ids in any order, keeping each peer's largest counter;
  // bytes after the last id are ignored. A short input or an over-long varint fails with
  // DecodeError "Decode Frontiers error".
  static Result<Frontiers, QuomError> decode(BytesView bytes);

  // "Frontiers([7@1, 0@2])"; the pretty form puts each id on its own line followed by ",".
  std::string debug_string(bool pretty = false) const;

  friend bool operator==(const Frontiers& a, const Frontiers& b);
  friend std::ostream& operator<<(std::ostream& os, const Frontiers& f);

 private:
  // Turns a Many left with fewer than two ids into One or Empty.
  void normalize();

  Kind kind_;
};

}  // namespace quom
