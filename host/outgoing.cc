#include "host/outgoing.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include "host/free_memory.h"

namespace tessavant::host {
namespace outgoing_detail {
namespace {

// Freed memory of at least this much is handed back to the system at once: a queue of a client
// that did not read may have held hundreds of MiB, which the allocator would otherwise keep.
constexpr size_t kTrimAfterBytes = size_t{1} << 20;

}  // namespace

// The queues sharing one budget and their bytes. `mutex` guards every field of every queue
// registered here as well as these.
struct Budget {
  explicit Budget(size_t max) : max_bytes(max) {}

  std::mutex mutex;
  const size_t max_bytes;
  size_t bytes = 0;
  std::list<Queue*> queues;  // those still receiving
};

struct Queue {
  Queue(size_t max, std::shared_ptr<Budget> shared) : max_bytes(max), budget(std::move(shared)) {
    std::lock_guard lock(budget->mutex);
    place = budget->queues.insert(budget->queues.end(), this);
  }
  ~Queue() {
    std::lock_guard lock(budget->mutex);
    leave_budget();
  }

  const size_t max_bytes;
  const std::shared_ptr<Budget> budget;
  std::list<Message> messages;
  std::optional<std::list<Message>::iterator> push;  // the state push not yet taken
  size_t bytes = 0;                                  // of the payloads in `messages`
  bool overflowed = false;
  std::function<void()> on_overflow;
  size_t senders = 0;
  bool receiving = true;
  bool waiting = false;  // the receiver saw kEmpty and waits for the waker
  std::function<void()> waker;
  std::optional<std::list<Queue*>::iterator> place;  // in budget->queues while receiving

  // REQUIRES: budget->mutex is held, here and below.
  void wake() {
    if (!waiting) return;
    waiting = false;
    if (waker) waker();
  }

  void leave_budget() {
    if (!place) return;
    budget->queues.erase(*place);
    place.reset();
  }

  // Takes `message` out of the queue, its bytes out of the counts.
  Message remove(std::list<Message>::iterator message) {
    if (push == message) push.reset();
    bytes -= message->payload.size();
    budget->bytes -= message->payload.size();
    Message out = std::move(*message);
    messages.erase(message);
    return out;
  }

  // Ends receiving: the messages move to `dropped`, to be freed once the lock is released.
  void end(std::list<Message>& dropped) {
    receiving = false;
    budget->bytes -= bytes;
    bytes = 0;
    push.reset();
    dropped.splice(dropped.end(), messages);
    leave_budget();
  }

  // The queue held too much: it ends, and its receiver learns why.
  void overflow(std::list<Message>& dropped) {
    overflowed = true;
    end(dropped);
    if (on_overflow) on_overflow();
    wake();
  }

  // Makes room in the budget for `size` more bytes of this queue: the queues holding more than
  // their share end, largest first, until there is room. False when this queue is the one to end.
  bool make_room(size_t size, std::list<Message>& dropped) {
    const size_t share = budget->max_bytes / budget->queues.size();
    std::vector<Queue*> over;
    for (Queue* q : budget->queues) {
      if ((q == this ? q->bytes + size : q->bytes) > share) over.push_back(q);
    }
    std::sort(over.begin(), over.end(), [&](const Queue* a, const Queue* b) {
      return (a == this ? a->bytes + size : a->bytes) > (b == this ? b->bytes + size : b->bytes);
    });
    for (Queue* q : over) {
      if (size <= budget->max_bytes - budget->bytes) break;
      if (q == this) return false;
      q->overflow(dropped);
    }
    return size <= budget->max_bytes - budget->bytes;
  }
};

namespace {

// Frees what a queue dropped, outside the lock, and gives a large amount back to the system.
void release(std::list<Message>& dropped) {
  size_t freed = 0;
  for (const Message& m : dropped) freed += m.payload.size();
  dropped.clear();
  if (freed >= kTrimAfterBytes) release_free_memory();
}

}  // namespace
}  // namespace outgoing_detail

using outgoing_detail::release;

OutgoingBudget::OutgoingBudget(size_t max_bytes)
    : budget_(std::make_shared<outgoing_detail::Budget>(max_bytes)) {}

OutgoingBudget::~OutgoingBudget() = default;

size_t OutgoingBudget::queued() const {
  std::lock_guard lock(budget_->mutex);
  return budget_->bytes;
}

Sender::Sender(std::shared_ptr<outgoing_detail::Queue> queue) : queue_(std::move(queue)) {
  std::lock_guard lock(queue_->budget->mutex);
  ++queue_->senders;
}

Sender::Sender(const Sender& other) : Sender(other.queue_) {}

Sender& Sender::operator=(Sender other) noexcept {
  std::swap(queue_, other.queue_);
  return *this;
}

Sender::~Sender() {
  if (!queue_) return;  // moved from
  std::lock_guard lock(queue_->budget->mutex);
  if (--queue_->senders == 0) queue_->wake();
}

bool Sender::send(Message message) const {
  std::list<Message> dropped;
  bool sent = false;
  {
    outgoing_detail::Queue& q = *queue_;
    std::lock_guard lock(q.budget->mutex);
    if (!q.receiving) return false;
    if (message.replaces_unsent && q.push) {
      dropped.push_back(q.remove(*q.push));
    }
    const size_t size = message.payload.size();
    if (size > q.max_bytes - q.bytes || !q.make_room(size, dropped)) {
      q.overflow(dropped);
    } else {
      q.bytes += size;
      q.budget->bytes += size;
      const bool push = message.replaces_unsent;
      q.messages.push_back(std::move(message));
      if (push) q.push = std::prev(q.messages.end());
      q.wake();
      sent = true;
    }
  }
  release(dropped);
  return sent;
}

Receiver::Receiver(std::shared_ptr<outgoing_detail::Queue> queue) : queue_(std::move(queue)) {}

Receiver::~Receiver() {
  if (queue_) close();
}

Receiver::Take Receiver::take(Message& out) {
  std::lock_guard lock(queue_->budget->mutex);
  if (queue_->overflowed) return Take::kOverflow;
  if (!queue_->messages.empty()) {
    out = queue_->remove(queue_->messages.begin());
    return Take::kMessage;
  }
  if (queue_->senders == 0 || !queue_->receiving) return Take::kClosed;
  queue_->waiting = true;
  return Take::kEmpty;
}

void Receiver::set_waker(std::function<void()> waker) {
  std::lock_guard lock(queue_->budget->mutex);
  queue_->waker = std::move(waker);
}

bool Receiver::overflowed() const {
  std::lock_guard lock(queue_->budget->mutex);
  return queue_->overflowed;
}

void Receiver::set_overflow_callback(std::function<void()> callback) {
  std::lock_guard lock(queue_->budget->mutex);
  queue_->on_overflow = std::move(callback);
}

void Receiver::close() {
  std::list<Message> dropped;
  std::function<void()> waker, on_overflow;
  {
    std::lock_guard lock(queue_->budget->mutex);
    if (queue_->receiving) queue_->end(dropped);
    queue_->waiting = false;
    waker.swap(queue_->waker);
    on_overflow.swap(queue_->on_overflow);
  }
  release(dropped);
}

std::pair<Sender, Receiver> make_outgoing_queue(size_t max_bytes,
                                                std::shared_ptr<OutgoingBudget> budget) {
  std::shared_ptr<outgoing_detail::Budget> shared =
      budget ? budget->budget_ : std::make_shared<outgoing_detail::Budget>(max_bytes);
  auto queue = std::make_shared<outgoing_detail::Queue>(max_bytes, std::move(shared));
  return {Sender(queue), Receiver(queue)};
}

}  // namespace tessavant::host
