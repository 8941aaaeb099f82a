#include "quom-internal/lock/txn_gate.h"

namespace quom {

TxnExclusiveGuard::~TxnExclusiveGuard() {
  if (gate_ != nullptr) gate_->leave(outer_);
}

bool TxnGate::held_by_another_thread() const {
  if (!active_.load(std::memory_order_acquire)) return false;
  std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> state(state_mutex_);
  return owner_ != me;
}

TxnExclusiveGuard TxnGate::lock_exclusive() {
  std::thread::id me = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> state(state_mutex_);
    if (owner_ == me) {
      ++depth_;
      return TxnExclusiveGuard(*this, /*outer=*/false);
    }
  }
  exclusive_.lock();
  {
    std::lock_guard<std::mutex> state(state_mutex_);
    owner_ = me;
    depth_ = 1;
  }
  active_.store(true, std::memory_order_release);
  return TxnExclusiveGuard(*this, /*outer=*/true);
}

void TxnGate::wait_for_exclusive() {
  exclusive_.lock();
  exclusive_.unlock();
}

uint64_t TxnGate::depth() const {
  std::lock_guard<std::mutex> state(state_mutex_);
  return depth_;
}

void TxnGate::leave(bool outer) {
  {
    std::lock_guard<std::mutex> state(state_mutex_);
    // Only the owner's guards count; an inner guard outliving its section changes nothing.
    if (owner_ == std::this_thread::get_id()) --depth_;
    if (outer) {
      owner_.reset();
      depth_ = 0;
      active_.store(false, std::memory_order_seq_cst);
    }
  }
  if (outer) exclusive_.unlock();
}

}  // namespace quom
