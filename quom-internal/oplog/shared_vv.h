// SharedVersionVector: one version vector in a single-threaded, reference-counted cell with a
// borrow check. The change iterator of a replay refills it at every step and hands the same cell
// out with every item, so an item's vector is valid only until the next step.
//
//   SharedVersionVector cell;
//   { auto w = cell.borrow_mut(); w->set(1, 4); }
//   VersionVector copy = *cell.borrow();   // copy it to keep it past the next step
//
// Counts and borrow flags are plain integers: the cell never leaves the thread that made it.
// Taking a write borrow while any borrow is held, or a read borrow while a write borrow is held,
// stops the process.
#pragma once

#include <cstdint>
#include <utility>

#include "base/panic.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

class SharedVersionVector {
  struct Box {
    VersionVector vv;
    uint32_t holders = 1;
    uint32_t readers = 0;
    bool writing = false;
  };

 public:
  class Ref {
   public:
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { --box_->readers; }
    const VersionVector& operator*() const { return box_->vv; }
    const VersionVector* operator->() const { return &box_->vv; }

   private:
    friend class SharedVersionVector;
    explicit Ref(Box* box) : box_(box) { ++box_->readers; }
    Box* box_;
  };

  class MutRef {
   public:
    MutRef(const MutRef&) = delete;
    MutRef& operator=(const MutRef&) = delete;
    ~MutRef() { box_->writing = false; }
    VersionVector& operator*() const { return box_->vv; }
    VersionVector* operator->() const { return &box_->vv; }

   private:
    friend class SharedVersionVector;
    explicit MutRef(Box* box) : box_(box) { box_->writing = true; }
    Box* box_;
  };

  // A new cell holding the empty vector.
  SharedVersionVector() : box_(new Box) {}
  SharedVersionVector(const SharedVersionVector& other) : box_(other.box_) { ++box_->holders; }
  SharedVersionVector& operator=(SharedVersionVector other) {
    std::swap(box_, other.box_);
    return *this;
  }
  ~SharedVersionVector() {
    if (--box_->holders == 0) delete box_;
  }

  // The borrows must not outlive the cell handle they came from.
  Ref borrow() const {
    if (box_->writing) QUOM_PANIC("the shared version vector is borrowed for writing");
    return Ref(box_);
  }
  MutRef borrow_mut() {
    if (box_->writing || box_->readers > 0) {
      QUOM_PANIC("the shared version vector is still borrowed");
    }
    return MutRef(box_);
  }

  // Whether both handles share one cell.
  bool ptr_eq(const SharedVersionVector& other) const { return box_ == other.box_; }

 private:
  Box* box_;  // never null
};

}  // namespace quom
