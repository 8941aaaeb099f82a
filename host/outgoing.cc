#include "host/outgoing.h"

#include <deque>
#include <mutex>

namespace tessavant::host {
namespace outgoing_detail {

struct Queue {
  std::mutex mutex;
  std::deque<Message> messages;
  size_t senders = 0;
  bool receiving = true;
  bool waiting = false;  // the receiver saw kEmpty and waits for the waker
  std::function<void()> waker;

  // REQUIRES: `mutex` is held.
  void wake() {
    if (!waiting) return;
    waiting = false;
    if (waker) waker();
  }
};

}  // namespace outgoing_detail

Sender::Sender(std::shared_ptr<outgoing_detail::Queue> queue) : queue_(std::move(queue)) {
  std::lock_guard lock(queue_->mutex);
  ++queue_->senders;
}

Sender::Sender(const Sender& other) : Sender(other.queue_) {}

Sender& Sender::operator=(Sender other) noexcept {
  std::swap(queue_, other.queue_);
  return *this;
}

Sender::~Sender() {
  if (!queue_) return;  // moved from
  std::lock_guard lock(queue_->mutex);
  if (--queue_->senders == 0) queue_->wake();
}

bool Sender::send(Message message) const {
  std::lock_guard lock(queue_->mutex);
  if (!queue_->receiving) return false;
  queue_->messages.push_back(std::move(message));
  queue_->wake();
  return true;
}

Receiver::Receiver(std::shared_ptr<outgoing_detail::Queue> queue) : queue_(std::move(queue)) {}

Receiver::~Receiver() {
  if (queue_) close();
}

Receiver::Take Receiver::take(Message& out) {
  std::lock_guard lock(queue_->mutex);
  if (!queue_->messages.empty()) {
    out = std::move(queue_->messages.front());
    queue_->messages.pop_front();
    return Take::kMessage;
  }
  if (queue_->senders == 0 || !queue_->receiving) return Take::kClosed;
  queue_->waiting = true;
  return Take::kEmpty;
}

void Receiver::set_waker(std::function<void()> waker) {
  std::lock_guard lock(queue_->mutex);
  queue_->waker = std::move(waker);
}

void Receiver::close() {
  std::deque<Message> dropped;
  std::function<void()> waker;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->receiving = false;
    queue_->waiting = false;
    dropped.swap(queue_->messages);
    waker.swap(queue_->waker);
  }
}

std::pair<Sender, Receiver> make_outgoing_queue() {
  auto queue = std::make_shared<outgoing_detail::Queue>();
  return {Sender(queue), Receiver(queue)};
}

}  // namespace tessavant::host
