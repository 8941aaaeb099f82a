// AppDagNode: one node of the causal graph, a run of consecutive operations of one peer that form
// one chain (each operation depends on the one before it).
//
//   AppDagNode n = AppDagNode::make({.peer = 1, .cnt = 0, .lamport = 0, .len = 10});
//   AppDagNode tail = n.slice(4, 10);   // 4@1..9@1, deps {3@1}, lamport 4
//   std::vector<AppDagNode> run;
//   push_rle_element(run, n);           // one node per change, joined where they chain
//
// A handle is shared and reference-counted; writers go through mut(), which first takes a private
// copy when other handles share the record, so a handle given out earlier never changes under its
// holder. The only exception is the node's version vector, which is set once (by the graph's
// `try_ensure_vv_for`) and then never changes; setting it through any handle is seen by all handles
// sharing the record.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "quom-common/cow_ptr.h"
#include "quom-common/id.h"
#include "quom-internal/sync/raw_mutex.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/im_version_vector.h"

namespace quom {

// A version vector that is unset until set once; thread-safe, copyable (a copy holds the value
// at the time of copying).
class OnceVersionVector {
 public:
  OnceVersionVector() = default;
  OnceVersionVector(const OnceVersionVector& other) : value_(other.get()) {}
  // The source is the caller's own: no other thread can reach it.
  OnceVersionVector(OnceVersionVector&& other) noexcept : value_(std::move(other.value_)) {}
  OnceVersionVector& operator=(const OnceVersionVector& other) {
    if (this != &other) {
      std::optional<ImVersionVector> v = other.get();
      std::lock_guard lock(mutex_);
      value_ = std::move(v);
    }
    return *this;
  }

  std::optional<ImVersionVector> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    value_.reset();
  }
  // reset() of a value no other thread can reach (the node is its holder's alone), without the
  // lock.
  void reset_unshared() { value_.reset(); }
  // Keeps an earlier value: the first set wins.
  void set(ImVersionVector vv) const {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = std::move(vv);
  }

 private:
  // One word: a typing commit resets the version of its reused node once per keystroke.
  mutable sync::RawMutex mutex_;
  mutable std::optional<ImVersionVector> value_;
};

struct AppDagNodeInner {
  PeerID peer = 0;
  Counter cnt = 0;
  Lamport lamport = 0;
  // Dependencies of the first operation.
  Frontiers deps;
  // Number of operations.
  uint64_t len = 0;
  // Set when the last operation is a dependency of another node, or the node was cut short.
  bool has_succ = false;
  // The version vector of `deps`, once computed.
  OnceVersionVector vv;

  Counter end() const { return static_cast<Counter>(cnt + static_cast<int64_t>(len)); }
  ID id_start() const { return {peer, cnt}; }
  ID id_last() const { return {peer, end() - 1}; }
  bool contains_counter(Counter c) const { return cnt <= c && c < end(); }
  // The last lamport, wrapping as an unsigned 32-bit value.
  Lamport last_lamport() const { return static_cast<Lamport>(lamport + len - 1); }
};

class AppDagNode {
 public:
  // A null handle; only for containers that fill it later.
  AppDagNode() = default;
  static AppDagNode make(AppDagNodeInner inner) {
    return AppDagNode(CowPtr<AppDagNodeInner>::make(std::move(inner)));
  }

  const AppDagNodeInner& operator*() const { return *ptr_; }
  const AppDagNodeInner* operator->() const { return ptr_.get(); }
  // Private, mutable access (copies first when shared).
  AppDagNodeInner& mut() { return ptr_.make_mut(); }
  bool ptr_eq(const AppDagNode& other) const { return ptr_.ptr_eq(other.ptr_); }

  // The operations [from, to) as a new node. REQUIRES: from < to <= len.
  // Deps stay for from = 0, else become the single id before `from`; a set vv is carried with the
  // own peer's entry moved to the new start; has_succ is kept only when the slice reaches the end.
  AppDagNode slice(uint64_t from, uint64_t to) const;

  // Equal fields (the version vector excluded).
  friend bool operator==(const AppDagNode& a, const AppDagNode& b);

 private:
  explicit AppDagNode(CowPtr<AppDagNodeInner> ptr) : ptr_(std::move(ptr)) {}

  CowPtr<AppDagNodeInner> ptr_;
};

std::ostream& operator<<(std::ostream& os, const AppDagNode& node);

// Appends `node` to `list`, or joins it into the last node when the last node has no successor,
// has the same peer, ends where `node` starts, its lamports continue, and `node` depends on
// exactly one id of the same peer (which must be the last node's last id).
void push_rle_element(std::vector<AppDagNode>& list, AppDagNode node);

}  // namespace quom
