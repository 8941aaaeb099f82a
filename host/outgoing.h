// The outgoing queue of one connection: a first-in first-out queue of WebSocket messages with any
// number of senders and one receiver, the connection's writer. It holds at most kMaxQueuedBytes of
// messages not yet taken, so that a client that stops reading cannot make the host keep
// everything sent to it: a send that would pass the bound drops what the queue holds, fails, and
// fails every later send, and the receiver then sees Take::kOverflow. The queues of one host also
// share an OutgoingBudget of kMaxHostQueuedBytes, so that many such clients cannot hold a bound
// each: a send that finds the budget spent first ends, in the same way, the queues that hold more
// than their share of it (the budget over the queues that share it), largest first. A state push
// replaces the push still waiting in its queue, if any, so a client that does not read holds one
// state at most.
//
//   auto [sender, receiver] = make_outgoing_queue();
//   sender.send(Message::text("{}"));   // never blocks; false once the receiver is gone
//   Message m;
//   receiver.take(m);                     // Take::kMessage
//
// The queue is closed when every Sender has been dropped: the receiver then drains what is left
// and sees Take::kClosed. Sending is thread-safe; the receiver belongs to one task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace tessavant::host {

struct Message {
  enum class Kind : uint8_t { kText, kBinary, kClose };

  static Message text(std::string payload) { return {Kind::kText, std::move(payload), 0}; }
  static Message binary(std::string payload) { return {Kind::kBinary, std::move(payload), 0}; }
  // A close frame with `code` and `reason`.
  static Message close(uint16_t code, std::string reason) {
    return {Kind::kClose, std::move(reason), code};
  }
  // A text message that only the newest of its kind matters for: it replaces the one still
  // waiting in the queue, which leaves its place.
  static Message state_push(std::string payload) {
    return {Kind::kText, std::move(payload), 0, true};
  }

  Kind kind = Kind::kText;
  std::string payload;  // the text, the bytes, or a close frame's reason
  uint16_t close_code = 0;
  bool replaces_unsent = false;

  bool operator==(const Message&) const = default;
};

// Four of the largest messages a client may send.
inline constexpr size_t kMaxQueuedBytes = size_t{256} * 1024 * 1024;
// All queues of the host together: two of the largest messages. A client that reads holds little
// in its queue (its writer takes each message as it comes), so the budget is spent by clients
// that do not read, and while one is alone it keeps half its own bound.
inline constexpr size_t kMaxHostQueuedBytes = size_t{128} * 1024 * 1024;

namespace outgoing_detail {
struct Budget;
struct Queue;
}  // namespace outgoing_detail

class Sender;
class Receiver;

// The bytes queued on the queues that share it, with their bound. Thread-safe; its lock is the
// lock of every queue that shares it.
class OutgoingBudget {
 public:
  explicit OutgoingBudget(size_t max_bytes = kMaxHostQueuedBytes);
  OutgoingBudget(const OutgoingBudget&) = delete;
  OutgoingBudget& operator=(const OutgoingBudget&) = delete;
  ~OutgoingBudget();

  // The bytes held by every queue that shares the budget.
  size_t queued() const;

 private:
  friend std::pair<Sender, Receiver> make_outgoing_queue(size_t, std::shared_ptr<OutgoingBudget>);
  std::shared_ptr<outgoing_detail::Budget> budget_;
};

// A cheap, copyable handle that puts messages on the queue.
class Sender {
 public:
  Sender(const Sender& other);
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept;
  ~Sender();

  // Queues `message`; false (and the message dropped) when the receiver has ended.
  bool send(Message message) const;

 private:
  friend std::pair<Sender, Receiver> make_outgoing_queue(size_t, std::shared_ptr<OutgoingBudget>);
  explicit Sender(std::shared_ptr<outgoing_detail::Queue> queue);
  std::shared_ptr<outgoing_detail::Queue> queue_;
};

class Receiver {
 public:
  enum class Take { kMessage, kEmpty, kClosed, kOverflow };

  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver();

  // Moves the oldest message into `out` (kMessage). Otherwise kOverflow once a send passed the
  // bound, kClosed when every sender is gone, or kEmpty, after which the waker is called once, from
  // the thread that sends the next message or drops the last sender.
  Take take(Message& out);

  // Sets the callback that take() arms. It runs with the queue's lock held: it must only schedule
  // work, never touch the queue itself.
  void set_waker(std::function<void()> waker);

  // Whether a send passed the bound.
  bool overflowed() const;

  // Sets the callback that the send passing the bound calls once, from the sending thread, with
  // the queue's lock held: like the waker, it must only schedule work.
  void set_overflow_callback(std::function<void()> callback);

  // Ends the receiving side at once: queued messages are discarded and every later send fails.
  void close();

 private:
  friend std::pair<Sender, Receiver> make_outgoing_queue(size_t, std::shared_ptr<OutgoingBudget>);
  explicit Receiver(std::shared_ptr<outgoing_detail::Queue> queue);
  std::shared_ptr<outgoing_detail::Queue> queue_;
};

// A queue of `max_bytes` at most (the sizes of the messages' payloads) that shares `budget` with
// the other queues of the host; without one it has a budget of its own, which its bound alone
// limits.
std::pair<Sender, Receiver> make_outgoing_queue(size_t max_bytes = kMaxQueuedBytes,
                                                std::shared_ptr<OutgoingBudget> budget = nullptr);

}  // namespace tessavant::host
