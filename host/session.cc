// One client connection: WebSocket handshake, greeting, the control loop and the writer.
//
// Three coroutines share the connection's strand: the connection task (serve, then report and
// clean up), the reader, which hands one incoming frame at a time to the connection task, and the
// writer, which drains the outgoing queue onto the socket.
#include "host/session.h"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>

#include "host/control.h"
#include "host/editor.h"
#include "host/error.h"
#include "host/frame_limit.h"
#include "host/hello.h"
#include "host/host.h"
#include "host/outgoing.h"
#include "host/token.h"
#include "host/utf8.h"

namespace tessavant::host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Served = quom::Result<void, HostError>;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr uint64_t kMaxMessageBytes = 64 * 1024 * 1024;
// Until the token is accepted a peer may make the host hold this much at most; a greeting is a
// few hundred bytes.
constexpr uint64_t kMaxGreetingBytes = 64 * 1024;
// A connection whose outgoing queue passed its bound ends this long after at the latest.
constexpr std::chrono::seconds kCloseDeadline{1};
constexpr std::string_view kNotReading = "the client does not read its messages";

class FrameLimitCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "tessavant.frame_limit"; }
  std::string message(int) const override { return FrameLimit::kMessage; }
};

error_code frame_too_large() {
  static const FrameLimitCategory category;
  return error_code(1, category);
}

// The TCP socket as the WebSocket layer's next layer, with every received byte passed through a
// FrameLimit. A read that brings the header of an oversized frame delivers the bytes up to that
// header; the next read, which the layer needs for the frame's payload, fails.
class LimitedSocket {
 public:
  using executor_type = tcp::socket::executor_type;

  explicit LimitedSocket(tcp::socket socket) : socket_(std::move(socket)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  tcp::socket& socket() { return socket_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    enum class Step { kStart, kRead, kRefused };
    return asio::async_compose<Token, void(error_code, size_t)>(
        [this, buffers, step = Step::kStart](auto& self, error_code ec = {}, size_t n = 0) mutable {
          switch (step) {
            case Step::kStart:
              if (limit_.refused()) {
                step = Step::kRefused;
                asio::post(std::move(self));
              } else {
                step = Step::kRead;
                socket_.async_read_some(buffers, std::move(self));
              }
              return;
            case Step::kRead:
              self.complete(ec, ec ? n : watch(buffers, n));
              return;
            case Step::kRefused:
              self.complete(frame_too_large(), 0);
              return;
          }
        },
        token, socket_);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  // The number of the `received` bytes to deliver.
  template <class MutableBuffers>
  size_t watch(const MutableBuffers& buffers, size_t received) {
    size_t accepted = 0;
    for (auto it = asio::buffer_sequence_begin(buffers);
         received > 0 && it != asio::buffer_sequence_end(buffers); ++it) {
      const asio::mutable_buffer buffer = *it;
      const size_t n = std::min(received, buffer.size());
      accepted += limit_.feed(static_cast<const uint8_t*>(buffer.data()), n);
      if (limit_.refused()) break;
      received -= n;
    }
    return accepted;
  }

  tcp::socket socket_;
  FrameLimit limit_;
};

// How the WebSocket layer closes the TCP connection; found by argument-dependent lookup.
void beast_close_socket(LimitedSocket& stream) {
  error_code ignored;
  stream.socket().close(ignored);
}

template <class Handler>
void async_teardown(beast::role_type role, LimitedSocket& stream, Handler&& handler) {
  websocket::async_teardown(role, stream.socket(), std::forward<Handler>(handler));
}

HostError no_greeting() {
  return HostError("deadline has elapsed").context("no greeting");
}

// One event from the reader.
struct Incoming {
  enum class Kind { kText, kBinary, kPingPong, kClose, kEnd, kError };
  Kind kind;
  std::string data;  // the message, a ping or pong payload, or a close frame's reason
  error_code error;  // kError
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<Host> host,
             std::shared_ptr<const std::string> token, ClientId id,
             std::chrono::milliseconds greeting_deadline)
      : ws_(LimitedSocket(std::move(socket))),
        host_(std::move(host)),
        token_(std::move(token)),
        id_(id),
        greeting_deadline_(greeting_deadline),
        inbox_filled_(ws_.get_executor(), asio::steady_timer::time_point::max()),
        inbox_emptied_(ws_.get_executor(), asio::steady_timer::time_point::max()),
        writer_wake_(ws_.get_executor(), asio::steady_timer::time_point::max()),
        deadline_(ws_.get_executor()) {}

  void start() { asio::co_spawn(ws_.get_executor(), run(shared_from_this()), asio::detached); }

 private:
  // The connection task.
  asio::awaitable<void> run(std::shared_ptr<Connection>) {
    const Served served = co_await serve();
    // A failed send of the control loop may come before the overflow's own notice.
    if (overflowed_ || (receiver_ && receiver_->overflowed())) {
      report(kClientEndedPrefix, HostError(std::string(kNotReading)));
    } else if (!served) {
      report(kClientEndedPrefix, served.error());
    }
    host_->documents()->remove_editor(id_);
    host_->remove_control(id_);
    serve_done_ = true;
    if (served) {
      // A normal end stops the writer at once; what it has not written is dropped.
      if (receiver_) receiver_->close();
      close_socket();
    } else if (!writer_running_) {
      close_socket();
    }
    // Otherwise the writer still sends what was queued and closes the socket when it ends.
  }

  asio::awaitable<Served> serve() {
    error_code ec;
    ws_.next_layer().socket().set_option(tcp::no_delay(true), ec);
    if (ec) co_return quom::err(HostError(ec.message()));
    ws_.read_message_max(kMaxGreetingBytes);
    ws_.auto_fragment(false);
    // The deadline covers the upgrade too, so a peer that never sends its request is dropped.
    deadline_.expires_after(greeting_deadline_);
    deadline_.async_wait([weak = weak_from_this()](error_code ec) {
      auto self = weak.lock();
      if (ec || !self || !self->awaiting_greeting_) return;
      self->greeting_timed_out_ = true;
      if (self->handshaking_) {
        error_code ignored;
        self->ws_.next_layer().socket().cancel(ignored);
      }
      self->inbox_filled_.cancel();
    });
    handshaking_ = true;
    std::tie(ec) = co_await ws_.async_accept(kAwait);
    handshaking_ = false;
    if (greeting_timed_out_) co_return quom::err(no_greeting());
    if (ec) co_return quom::err(HostError(ec.message()));

    // Ping and pong payloads reach us only here; the layer answers pings by itself.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::close) return;
      offer({Incoming::Kind::kPingPong, std::string(payload.data(), payload.size()), {}});
    });
    asio::co_spawn(ws_.get_executor(), read_frames(shared_from_this()), asio::detached);
    std::optional<Incoming> first = co_await next_frame();
    awaiting_greeting_ = false;
    deadline_.cancel();

    if (!first) co_return quom::err(no_greeting());
    if (first->kind == Incoming::Kind::kEnd)
      co_return quom::err(HostError("closed before greeting"));
    if (first->kind == Incoming::Kind::kError) {
      co_return quom::err(HostError(first->error.message()));
    }
    // A text frame's text; the bytes of a binary, ping or pong frame; a close frame's reason.
    if (const auto bad = invalid_utf8_at(first->data)) {
      co_return quom::err(HostError(fmt::format("invalid UTF-8 at byte {}", *bad)));
    }
    auto hello = Hello::parse(first->data);
    if (!hello) co_return quom::err(std::move(hello).error());
    if (!token_matches(hello->token, *token_)) {
      co_return quom::err(HostError("client did not present the office token"));
    }
    ws_.read_message_max(kMaxMessageBytes);

    auto [sender, receiver] = make_outgoing_queue(kMaxQueuedBytes, host_->outgoing_budget());
    receiver.set_waker([weak = weak_from_this(), executor = ws_.get_executor()] {
      asio::post(executor, [weak] {
        if (auto self = weak.lock()) self->writer_wake_.cancel();
      });
    });
    receiver.set_overflow_callback([weak = weak_from_this(), executor = ws_.get_executor()] {
      asio::post(executor, [weak] {
        if (auto self = weak.lock()) self->overflowed();
      });
    });
    receiver_.emplace(std::move(receiver));
    writer_running_ = true;
    asio::co_spawn(ws_.get_executor(), write_frames(shared_from_this()), asio::detached);

    if (!hello->document_id) {
      host_->add_control(id_, sender);
      co_return co_await control_loop(sender);
    }
    if (auto joined = host_->documents()->join(*hello->document_id, id_, sender); !joined) {
      co_return quom::err(std::move(joined).error());
    }
    co_return co_await editor_loop(*hello->document_id, sender);
  }

  // An editor's frames one after the other: updates are imported and relayed, selections
  // stored, sync probes answered on the own queue.
  asio::awaitable<Served> editor_loop(const std::string& document_id, const Sender& sender) {
    for (;;) {
      std::optional<Incoming> frame = co_await next_frame();
      if (!frame) co_return Served();
      switch (frame->kind) {
        case Incoming::Kind::kBinary:
          editor_update(*host_, id_, document_id, frame->data);
          break;
        case Incoming::Kind::kText:
          if (auto answer = editor_text(*host_, document_id, frame->data)) {
            if (!sender.send(Message::text(std::move(*answer)))) {
              co_return quom::err(HostError("channel closed"));
            }
          }
          break;
        case Incoming::Kind::kPingPong:
          break;
        default:  // a close frame, the end of the stream or a read error: a normal end
          co_return Served();
      }
    }
  }

  // Requests are handled one after the other; each reply is queued before the next frame is read.
  asio::awaitable<Served> control_loop(const Sender& sender) {
    for (;;) {
      std::optional<Incoming> frame = co_await next_frame();
      if (!frame) co_return Served();
      switch (frame->kind) {
        case Incoming::Kind::kText: {
          // None once the final save has begun: the request is dropped unanswered.
          std::optional<std::string> reply = control_reply(*host_, frame->data);
          if (!reply) break;
          if (!sender.send(Message::text(std::move(*reply)))) {
            co_return quom::err(HostError("channel closed"));
          }
          host_->announce();
          break;
        }
        case Incoming::Kind::kBinary:
        case Incoming::Kind::kPingPong:
          break;
        default:  // a close frame, the end of the stream or a read error: a normal end
          co_return Served();
      }
    }
  }

  // Reads messages and hands each over through the one-frame inbox; the next read starts once the
  // connection task has taken it. Ends with the first error, or when the socket is closed.
  asio::awaitable<void> read_frames(std::shared_ptr<Connection>) {
    for (;;) {
      beast::flat_buffer buffer;
      const auto [ec, n] = co_await ws_.async_read(buffer, kAwait);
      Incoming in{Incoming::Kind::kError, {}, ec};
      if (!ec) {
        in.kind = ws_.got_text() ? Incoming::Kind::kText : Incoming::Kind::kBinary;
        in.data = beast::buffers_to_string(buffer.data());
      } else if (ec == websocket::error::closed) {
        in.kind = Incoming::Kind::kClose;
        const auto& reason = ws_.reason().reason;
        in.data.assign(reason.data(), reason.size());
      } else if (ec == asio::error::eof) {
        in.kind = Incoming::Kind::kEnd;
      }
      co_await until_inbox_empty();
      if (socket_closed_) co_return;
      offer(std::move(in));
      if (ec) co_return;
      co_await until_inbox_empty();
      if (socket_closed_) co_return;
    }
  }

  // Writes the queued messages in order, each flushed on its own, until the queue is closed and
  // empty, a write fails, or the writer is stopped.
  asio::awaitable<void> write_frames(std::shared_ptr<Connection>) {
    for (;;) {
      Message message;
      const Receiver::Take took = receiver_->take(message);
      if (took == Receiver::Take::kClosed) break;
      if (took == Receiver::Take::kOverflow) {
        // The client is not reading, so the close frame gets until the deadline at most.
        overflowed();
        co_await ws_.async_close(
            websocket::close_reason(websocket::close_code::policy_error, std::string(kNotReading)),
            kAwait);
        close_socket();
        break;
      }
      if (took == Receiver::Take::kEmpty) {
        co_await writer_wake_.async_wait(kAwait);
        continue;
      }
      error_code ec;
      if (message.kind == Message::Kind::kClose) {
        std::tie(ec) = co_await ws_.async_close(
            websocket::close_reason(static_cast<websocket::close_code>(message.close_code),
                                    message.payload),
            kAwait);
      } else {
        ws_.text(message.kind == Message::Kind::kText);
        std::tie(ec, std::ignore) = co_await ws_.async_write(asio::buffer(message.payload), kAwait);
      }
      if (ec) break;
    }
    writer_running_ = false;
    receiver_->close();  // later sends fail
    if (serve_done_) close_socket();
  }

  // The queue passed its bound: the connection ends within kCloseDeadline, with a close frame
  // when the writer gets to send one before that.
  void overflowed() {
    if (overflowed_ || socket_closed_) return;
    overflowed_ = true;
    deadline_.expires_after(kCloseDeadline);
    deadline_.async_wait([weak = weak_from_this()](error_code ec) {
      if (auto self = weak.lock(); self && !ec) self->close_socket();
    });
  }

  // Puts an event into the inbox unless it holds one already: a ping arriving while a message
  // waits is not the greeting, and pings are ignored after it.
  void offer(Incoming in) {
    if (inbox_) return;
    inbox_ = std::move(in);
    inbox_filled_.cancel();
  }

  // The next event, or none when the greeting deadline passed first.
  asio::awaitable<std::optional<Incoming>> next_frame() {
    while (!inbox_ && !greeting_timed_out_ && !socket_closed_) {
      co_await inbox_filled_.async_wait(kAwait);
    }
    std::optional<Incoming> in = std::move(inbox_);
    inbox_.reset();
    inbox_emptied_.cancel();
    co_return in;
  }

  asio::awaitable<void> until_inbox_empty() {
    while (inbox_ && !socket_closed_) co_await inbox_emptied_.async_wait(kAwait);
  }

  void close_socket() {
    if (socket_closed_) return;
    socket_closed_ = true;
    error_code ignored;
    ws_.next_layer().socket().close(ignored);
    inbox_filled_.cancel();
    inbox_emptied_.cancel();
    writer_wake_.cancel();
    deadline_.cancel();
  }

  websocket::stream<LimitedSocket> ws_;
  std::shared_ptr<Host> host_;
  std::shared_ptr<const std::string> token_;
  const ClientId id_;
  const std::chrono::milliseconds greeting_deadline_;

  // The timers that never expire serve as wake-up signals on the strand: cancel() wakes the one
  // waiting coroutine, which then checks its condition again.
  std::optional<Incoming> inbox_;
  asio::steady_timer inbox_filled_;
  asio::steady_timer inbox_emptied_;
  asio::steady_timer writer_wake_;
  asio::steady_timer deadline_;
  bool handshaking_ = false;
  bool awaiting_greeting_ = true;
  bool greeting_timed_out_ = false;

  std::optional<Receiver> receiver_;
  bool writer_running_ = false;
  bool serve_done_ = false;
  bool socket_closed_ = false;
  bool overflowed_ = false;
};

}  // namespace

void start_session(tcp::socket socket, std::shared_ptr<Host> host,
                   std::shared_ptr<const std::string> token, ClientId id,
                   std::chrono::milliseconds greeting_deadline) {
  std::make_shared<Connection>(std::move(socket), std::move(host), std::move(token), id,
                               greeting_deadline)
      ->start();
}

}  // namespace tessavant::host
