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
  // True when no copy shares the map, so writes need not copy it.
  bool unique() const { return map_.use_count() == 1; }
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

  Frontiers() : one_{}, tag_(Tag::kEmpty) {}
  explicit Frontiers(const ID& id) : one_(id), tag_(Tag::kOne) {}
  // The same as pushing the ids in turn: the largest counter per peer.
  explicit Frontiers(std::vector<ID> ids);
  template <class Ids>
  static Frontiers from_iter(const Ids& ids) {
    Frontiers out;
    for (const ID& id : ids) out.push(id);
    return out;
  }

  // Copies of Empty and One, which nearly every version is, copy two words and take no
  // reference. A moved-from Many is Empty; a moved-from Empty or One keeps its id.
  Frontiers(const Frontiers& other) : tag_(other.tag_) {
    if (tag_ == Tag::kMany) {
      new (&many_) InternalMap(other.many_);
    } else {
      one_ = other.one_;
    }
  }
  Frontiers(Frontiers&& other) noexcept : tag_(other.tag_) {
    if (tag_ == Tag::kMany) {
      new (&many_) InternalMap(std::move(other.many_));
      other.become_empty();
    } else {
      one_ = other.one_;
    }
  }
  Frontiers& operator=(const Frontiers& other) {
    if (tag_ != Tag::kMany && other.tag_ != Tag::kMany) {
      tag_ = other.tag_;
      one_ = other.one_;
    } else if (this != &other) {
      Frontiers copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Frontiers& operator=(Frontiers&& other) noexcept {
    if (this == &other) return *this;
    if (tag_ == Tag::kMany) become_empty();
    tag_ = other.tag_;
    if (tag_ == Tag::kMany) {
      new (&many_) InternalMap(std::move(other.many_));
      other.become_empty();
    } else {
      one_ = other.one_;
    }
    return *this;
  }
  ~Frontiers() {
    if (tag_ == Tag::kMany) many_.~InternalMap();
  }

  // Adds the id; a peer already present keeps the larger counter.
  void push(const ID& id);
  // Removes the id only when its peer holds exactly its counter.
  void remove(const ID& id);
  // For a change appended to the history: removes the change's dependencies, then pushes its last
  // id (when the frontiers are the dependencies, that is just One(last)).
  void update_frontiers_on_new_change(const ID& last, const Frontiers& deps) {
    // Typing: Empty or One frontiers that are the dependencies take the id in place.
    if (tag_ != Tag::kMany && deps.tag_ == tag_ && (tag_ == Tag::kEmpty || one_ == deps.one_)) {
      one_ = last;
      tag_ = Tag::kOne;
      return;
    }
    if (&deps == this) {
      *this = Frontiers(last);
      return;
    }
    update_on_new_change_in_general(last, deps);
  }

  size_t size() const {
    if (tag_ == Tag::kMany) return many_.size();
    return tag_ == Tag::kOne ? 1 : 0;
  }
  bool empty() const { return tag_ == Tag::kEmpty; }
  // The id when the set holds exactly one.
  std::optional<ID> as_single() const {
    if (tag_ == Tag::kOne) return one_;
    return std::nullopt;
  }
  // The same in place, or null. A commit reads its change's dependency right after writing it:
  // reading the fields needed, not a copy of the whole id, lets the loads take the just-stored
  // values instead of waiting for the stores to land.
  const ID* single() const { return tag_ == Tag::kOne ? &one_ : nullptr; }
  // The set as Empty, One or Many (a copy sharing a Many's map).
  Kind kind() const;

  // Ids of a Many ascending by peer.
  const_iterator begin() const {
    if (tag_ == Tag::kOne) return const_iterator(&one_, {});
    if (tag_ == Tag::kMany) return const_iterator(nullptr, many_.map().begin());
    return const_iterator();
  }
  const_iterator end() const {
    if (tag_ == Tag::kMany) return const_iterator(nullptr, many_.map().end());
    return const_iterator();
  }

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

  friend bool operator==(const Frontiers& a, const Frontiers& b) {
    if (a.tag_ != b.tag_) return false;
    if (a.tag_ == Tag::kOne) return a.one_ == b.one_;
    if (a.tag_ == Tag::kEmpty) return true;
    return a.many_.shares_with(b.many_) || a.many_.map() == b.many_.map();
  }
  friend std::ostream& operator<<(std::ostream& os, const Frontiers& f);

 private:
  enum class Tag : uint8_t { kEmpty, kOne, kMany };

  explicit Frontiers(InternalMap many) : many_(std::move(many)), tag_(Tag::kMany) {}
  // An Empty keeps a zero id, so that its copies copy defined bytes.
  void become_empty() {
    if (tag_ == Tag::kMany) {
      many_.~InternalMap();
      new (&one_) ID{};
    }
    tag_ = Tag::kEmpty;
  }
  void update_on_new_change_in_general(const ID& last, const Frontiers& deps);
  void update_many_on_new_change(const ID& last, const Frontiers& deps);
  // Turns a Many left with fewer than two ids into One or Empty.
  void normalize();

  union {
    ID one_;
    InternalMap many_;
  };
  Tag tag_;
};

}  // namespace quom
