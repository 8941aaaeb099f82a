// LeafArena: the slots that hold a BTree's leaves, addressed by generation-checked handles.
//
// Each slot holds one element, the index of the tree node that owns it, and a generation that is
// odd while the slot is in use and moves on at every free and every reuse, so that a handle taken
// before the slot was freed never matches again (until the 32-bit generation wraps, after 2^31
// reuses of that one slot). Freed slots are kept on a free list and reused first.
//
// Slots never move (segmented_store.h): element references, indexes and handles all stay valid
// until the leaf is freed; in an arena that shared its slots, an element reference holds only
// until the arena's next write to a slot stored near it.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "base/panic.h"
#include "btree/handle.h"
#include "btree/segmented_store.h"

namespace quom::btree {

template <class Elem, bool kMayShare = false>
class LeafArena {
 public:
  static constexpr uint32_t kNil = UINT32_MAX;

  LeafArena() = default;
  LeafArena(const LeafArena&) = default;
  LeafArena(LeafArena&& o) noexcept
      : slots_(std::move(o.slots_)),
        free_head_(std::exchange(o.free_head_, kNil)),
        live_(std::exchange(o.live_, 0)) {}
  // The same leaves, sharing the slots' storage until one side writes to it (SegmentedStore).
  LeafArena share() const requires kMayShare {
    LeafArena copy;
    copy.slots_ = slots_.share();
    copy.free_head_ = free_head_;
    copy.live_ = live_;
    return copy;
  }
  LeafArena& operator=(LeafArena o) noexcept {
    slots_.swap(o.slots_);
    std::swap(free_head_, o.free_head_);
    std::swap(live_, o.live_);
    return *this;
  }

  // Stores `elem` in a free slot owned by node `parent` and returns the slot index.
  uint32_t alloc(Elem&& elem, uint32_t parent) {
    uint32_t index = free_head_;
    if (index == kNil) {
      index = slots_.emplace_back();
    } else {
      free_head_ = slots_[index].parent;
    }
    Slot& slot = slots_[index];
    std::construct_at(&slot.elem, std::move(elem));
    slot.parent = parent;
    ++slot.generation;
    ++live_;
    return index;
  }

  // Moves the element out of a live slot and frees the slot.
  Elem take(uint32_t index) {
    Slot& slot = slots_[index];
    Elem elem = std::move(slot.elem);
    std::destroy_at(&slot.elem);
    ++slot.generation;
    slot.parent = free_head_;
    free_head_ = index;
    --live_;
    return elem;
  }

  bool contains(LeafHandle h) const {
    return (h.generation & 1) != 0 && h.index < slots_.size() &&
           slots_[h.index].generation == h.generation;
  }

  // The live slot `h` names; a stale or null handle stops the process.
  uint32_t checked_index(LeafHandle h) const {
    if (!contains(h)) QUOM_PANIC("stale B-tree leaf handle");
    return h.index;
  }

  // The element of the live slot `h` names and the node owning it, found with one lookup of the
  // slot; a stale or null handle stops the process.
  struct Entry {
    Elem& elem;
    uint32_t parent;
  };
  // Inlined always: the store's write check would otherwise keep it out of line on every edit.
  [[gnu::always_inline]] Entry checked_entry(LeafHandle h) {
    // Through the store's write access when the slot may be shared.
    const Slot& found = checked_slot(h);
    Slot& slot = kMayShare ? slots_[h.index] : const_cast<Slot&>(found);
    return {slot.elem, slot.parent};
  }
  const Elem& checked_elem(LeafHandle h) const { return checked_slot(h).elem; }
  uint32_t checked_parent(LeafHandle h) const { return checked_slot(h).parent; }
  // The element of the live slot `h` names, or null for a stale or null handle.
  const Elem* try_elem(LeafHandle h) const {
    const Slot* slot = live_slot(h);
    return slot == nullptr ? nullptr : &slot->elem;
  }

  LeafHandle handle(uint32_t index) const { return {index, slots_[index].generation}; }
  Elem& elem(uint32_t index) { return slots_[index].elem; }
  const Elem& elem(uint32_t index) const { return slots_[index].elem; }
  uint32_t parent(uint32_t index) const { return slots_[index].parent; }
  void set_parent(uint32_t index, uint32_t parent) { slots_[index].parent = parent; }

  size_t live() const { return live_; }
  size_t capacity_bytes() const { return slots_.capacity_bytes(); }
  void clear() {
    slots_.clear();
    free_head_ = kNil;
    live_ = 0;
  }

 private:
  struct Slot {
    uint32_t parent = kNil;  // the owning node; the next free slot while free
    uint32_t generation = 0;
    union {
      Elem elem;
    };

    Slot() noexcept {}
    Slot(const Slot& o) : parent(o.parent), generation(o.generation) {
      if (o.live()) std::construct_at(&elem, o.elem);
    }
    Slot& operator=(const Slot&) = delete;
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (live()) std::destroy_at(&elem);
    }

    bool live() const { return (generation & 1) != 0; }
  };

  const Slot* live_slot(LeafHandle h) const {
    if ((h.generation & 1) == 0 || h.index >= slots_.size()) return nullptr;
    const Slot& slot = slots_[h.index];
    return slot.generation == h.generation ? &slot : nullptr;
  }
  const Slot& checked_slot(LeafHandle h) const {
    const Slot* slot = live_slot(h);
    if (slot == nullptr) QUOM_PANIC("stale B-tree leaf handle");
    return *slot;
  }

  // An arena that may share has segments of at most 64 slots, of which a write copies one.
  SegmentedStore<Slot, kMayShare ? 6 : 13, false, kMayShare> slots_;
  uint32_t free_head_ = kNil;
  size_t live_ = 0;
};

}  // namespace quom::btree
