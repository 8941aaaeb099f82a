#include "host/outgoing.h"

#include <deque>
#include <mutex>

namespace tessavant::host {
namespace outgoing_detail {

struct Queue {
  explicit Queue(size_t max) : max_bytes(max) {}

  std::mutex mutex;
  std::deque<Message> messages;
  const size_t max_bytes;
  size_t bytes = 0;  // of the payloads in `messages`
  bool overflowed = false;
  std::function<void()> on_overflow;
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
  std::deque<Message> dropped;  // freed once the lock is released
  std::lock_guard lock(queue_->mutex);
  if (!queue_->receiving) return false;
  const size_t size = message.payload.size();
  if (size > queue_->max_bytes - queue_->bytes) {
    queue_->overflowed = true;
    queue_->receiving = false;
    dropped.swap(queue_->messages);
    queue_->bytes = 0;
    if (queue_->on_overflow) queue_->on_overflow();
    queue_->wake();
    return false;
  }
  queue_->bytes += size;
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
  if (queue_->overflowed) return Take::kOverflow;
  if (!queue_->messages.empty()) {
    out = std::move(queue_->messages.front());
    queue_->messages.pop_front();
    queue_->bytes -= out.payload.size();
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

bool Receiver::overflowed() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->overflowed;
}

void Receiver::set_overflow_callback(std::function<void()> callback) {
  std::lock_guard lock(queue_->mutex);
  queue_->on_overflow = std::move(callback);
}

void Receiver::close() {
  std::deque<Message> dropped;
  std::function<void()> waker, on_overflow;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->receiving = false;
    queue_->waiting = false;
    dropped.swap(queue_->messages);
    queue_->bytes = 0;
    waker.swap(queue_->waker);
    on_overflow.swap(queue_->on_overflow);
  }
}

std::pair<Sender, Receiver> make_outgoing_queue(size_t max_bytes) {
  auto queue = std::make_shared<outgoing_detail::Queue>(max_bytes);
  return {Sender(queue), Receiver(queue)};
}

}  // namespace tessavant::host
