// The rich-text rope's B-tree: its per-node length aggregate PosCache, the tree trait, and the
// position finders with their tie-breaks at chunk boundaries and anchors.
//
//   RopeTree tree;  // leaves hold one RichtextStateChunk each
//   UnicodeQuery q(2);                         // right-preferring
//   std::optional<btree::QueryResult> at = tree.query(q);
//
// Every finder descends by one field of PosCache: at each node it takes the first child of
// non-zero length whose length exceeds what is left (the right-preferring rule) or is at least
// what is left (the left-preferring rule), and falls back to the last child, clearing the found
// flag, when none does. Anchors have length 0 in every unit but Entity, so the descent chooses
// them only as that fallback. At the leaf each unit turns what is left into an entity offset.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "btree/btree.h"
#include "quom-internal/container/richtext/pos_type.h"
#include "quom-internal/container/richtext/richtext_state_chunk.h"

namespace quom::richtext {

// Lengths of an element or a subtree in four units (Event is Unicode). Field order is fixed.
struct PosCache {
  int32_t unicode_len = 0;
  int32_t bytes = 0;
  int32_t utf16_len = 0;
  int32_t entity_len = 0;

  // The field that counts `unit`.
  static constexpr int32_t PosCache::*field(PosType unit) {
    switch (unit) {
      case PosType::kBytes:
        return &PosCache::bytes;
      case PosType::kUtf16:
        return &PosCache::utf16_len;
      case PosType::kEntity:
        return &PosCache::entity_len;
      case PosType::kUnicode:
      case PosType::kEvent:
        break;
    }
    return &PosCache::unicode_len;
  }
  int32_t get(PosType unit) const { return this->*field(unit); }

  friend bool operator==(const PosCache&, const PosCache&) = default;
};

// PosCache { unicode_len: 2, bytes: 3, utf16_len: 2, entity_len: 2 }
std::string debug_string(const PosCache& cache);

struct RichtextTreeTrait {
  using Elem = RichtextStateChunk;
  using Cache = PosCache;
  // A document's fork copies its long texts and edits only a few leaves of them.
  static constexpr bool kSharesOnCopy = true;

  static Cache leaf_cache(const Elem& e) {
    if (const TextChunk* t = e.as_text()) return text_cache(*t);
    return {0, 0, 0, 1};
  }
  static Cache text_cache(const TextChunk& t) {
    return {t.unicode_len(), t.bytes_len(), t.utf16_len(), t.unicode_len()};
  }
  static void add_cache(Cache& acc, const Cache& c) {
    acc.unicode_len += c.unicode_len;
    acc.bytes += c.bytes;
    acc.utf16_len += c.utf16_len;
    acc.entity_len += c.entity_len;
  }
  static void sub_cache(Cache& acc, const Cache& c) {
    acc.unicode_len -= c.unicode_len;
    acc.bytes -= c.bytes;
    acc.utf16_len -= c.utf16_len;
    acc.entity_len -= c.entity_len;
  }
  // Offsets inside a leaf are entity offsets. Only text can be split (0 < at < unicode_len).
  static size_t elem_len(const Elem& e) { return e.entity_len(); }
  static Elem split(Elem& e, size_t at) { return {e.as_text()->split(at)}; }
};

using RopeTree = btree::BTree<RichtextTreeTrait>;
// A rope position: a leaf and an entity offset inside it (a character offset in text, 0 or 1 at
// an anchor).
using RopePos = btree::Cursor;

// How a finder reads one unit: its PosCache field, and the entity offset and found flag at the
// leaf for what is left of the query there.
struct ByteQueryT {
  static int32_t len(const PosCache& c) { return c.bytes; }
  static btree::LeafPick at_leaf(const RichtextStateChunk& e, size_t left) {
    const TextChunk* t = e.as_text();
    if (t == nullptr) return {1, false};
    return {left == 0 ? 0 : t->utf8_offset_to_unicode(left).index, true};
  }
};

struct Utf16QueryT {
  static int32_t len(const PosCache& c) { return c.utf16_len; }
  static btree::LeafPick at_leaf(const RichtextStateChunk& e, size_t left) {
    const TextChunk* t = e.as_text();
    if (t == nullptr) return {1, false};
    return {left == 0 ? 0 : t->utf16_offset_to_unicode(left).index, true};
  }
};

struct EntityQueryT {
  static int32_t len(const PosCache& c) { return c.entity_len; }
  static btree::LeafPick at_leaf(const RichtextStateChunk& e, size_t left) {
    const TextChunk* t = e.as_text();
    const bool found = t ? left <= static_cast<size_t>(t->unicode_len()) : left == 0;
    return {left, found};
  }
};

// Serves Unicode and Event positions.
struct UnicodeQueryT {
  static int32_t len(const PosCache& c) { return c.unicode_len; }
  static btree::LeafPick at_leaf(const RichtextStateChunk& e, size_t left) {
    const TextChunk* t = e.as_text();
    if (t == nullptr) return {1, false};
    return {left, left <= static_cast<size_t>(t->unicode_len())};
  }
};

// The finder of one unit. kRight lands a boundary at offset 0 of the next leaf of non-zero
// length (after the anchors there); kLeftNonEmpty at the end of the previous one (before them).
template <class Unit, btree::Tie kTie = btree::Tie::kRight>
class IndexQuery {
 public:
  static_assert(kTie != btree::Tie::kLeft, "a child of length 0 never takes a position");

  explicit IndexQuery(size_t index) : left_(index) {}

  btree::ChildPick pick_child(std::span<const PosCache> caches) {
    // A lambda rather than &Unit::len, so that the length read inlines into the scan.
    return btree::pick_by_prefix<kTie>(caches, left_,
                                       [](const PosCache& c) { return Unit::len(c); });
  }
  btree::LeafPick pick_offset(const RichtextStateChunk& e) const { return Unit::at_leaf(e, left_); }

 private:
  size_t left_;
};

using ByteQuery = IndexQuery<ByteQueryT>;
using Utf16Query = IndexQuery<Utf16QueryT>;
using EntityQuery = IndexQuery<EntityQueryT>;
using UnicodeQuery = IndexQuery<UnicodeQueryT>;
using UnicodeQueryLeft = IndexQuery<UnicodeQueryT, btree::Tie::kLeftNonEmpty>;

// Wraps a finder and sums the caches of every child it passes over: at the end of the descent,
// the start of the leaf it reached in every unit, with no climb back up.
template <class Finder>
class StartSummingQuery {
 public:
  explicit StartSummingQuery(size_t index) : inner_(index) {}

  btree::ChildPick pick_child(std::span<const PosCache> caches) {
    const btree::ChildPick pick = inner_.pick_child(caches);
    for (size_t i = 0; i < pick.index; ++i) RichtextTreeTrait::add_cache(leaf_start_, caches[i]);
    return pick;
  }
  btree::LeafPick pick_offset(const RichtextStateChunk& e) { return inner_.pick_offset(e); }

  const PosCache& leaf_start() const { return leaf_start_; }

 private:
  Finder inner_;
  PosCache leaf_start_;
};

// An entity index answered with its rope position (as EntityQuery) and its event index: the
// Unicode length of everything before the position.
class EntityIndexQueryWithEventIndex {
 public:
  explicit EntityIndexQueryWithEventIndex(size_t index) : inner_(index) {}

  btree::ChildPick pick_child(std::span<const PosCache> caches) {
    return inner_.pick_child(caches);
  }
  btree::LeafPick pick_offset(const RichtextStateChunk& e) {
    const btree::LeafPick at = inner_.pick_offset(e);
    event_index_ = static_cast<size_t>(inner_.leaf_start().unicode_len);
    if (const TextChunk* t = e.as_text()) {
      event_index_ += std::min(at.offset, static_cast<size_t>(t->unicode_len()));
    }
    return at;
  }

  size_t event_index() const { return event_index_; }
  // The start of the leaf reached, in every unit.
  const PosCache& leaf_start() const { return inner_.leaf_start(); }

 private:
  StartSummingQuery<EntityQuery> inner_;
  size_t event_index_ = 0;
};

}  // namespace quom::richtext
