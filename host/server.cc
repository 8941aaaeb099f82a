#include "host/server.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "host/autosave.h"
#include "host/host.h"
#include "host/session.h"

namespace tessavant::host {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto kServerAwait = asio::as_tuple(asio::use_awaitable);
constexpr int kWorkerThreads = 2;
constexpr std::chrono::milliseconds kFirstAcceptPause{50};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

// Keeps a fixed schedule from `next` on: a late tick is not skipped, the missed ones follow at
// once.
asio::awaitable<void> tick_forever(std::shared_ptr<Host> host,
                                   std::chrono::steady_clock::time_point next) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_at(next);
    co_await timer.async_wait(kServerAwait);
    autosave_tick(*host, std::chrono::steady_clock::now);
    next += kAutosavePeriod;
  }
}

// Gives client ids 1, 2, 3... in accept order. A failed accept (a full descriptor table, a peer
// gone before it was taken) passes: one line on standard error at most each second, a pause that
// grows from 50 ms to 1 s while accepting keeps failing, then the next accept. Only a closed
// listener ends the loop.
asio::awaitable<void> accept_forever(tcp::acceptor acceptor, std::shared_ptr<Host> host,
                                     std::shared_ptr<const std::string> token,
                                     std::chrono::milliseconds greeting_deadline) {
  asio::steady_timer pause_timer(acceptor.get_executor());
  auto pause = kFirstAcceptPause;
  std::optional<std::chrono::steady_clock::time_point> reported;
  uint64_t next_id = 1;
  for (;;) {
    auto [ec, socket] =
        co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), kServerAwait);
    if (!ec) {
      pause = kFirstAcceptPause;
      start_session(tcp::socket(std::move(socket)), host, token, ClientId{next_id++},
                    greeting_deadline);
      continue;
    }
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    const auto now = std::chrono::steady_clock::now();
    if (!reported || now - *reported >= std::chrono::seconds(1)) {
      report(kReportPrefix, HostError(ec.message()).context("could not accept a connection"));
      reported = now;
    }
    pause_timer.expires_after(pause);
    co_await pause_timer.async_wait(kServerAwait);
    pause = std::min(pause * 2, kLongestAcceptPause);
  }
}

}  // namespace

struct Server::Impl {
  explicit Impl(ServerOptions options) : options(options), io(kWorkerThreads), acceptor(io) {}

  ServerOptions options;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::vector<std::thread> workers;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  impl_->io.stop();
  for (std::thread& worker : impl_->workers) worker.join();
}

quom::Result<std::unique_ptr<Server>, HostError> Server::bind(ServerOptions options) {
  auto impl = std::make_unique<Impl>(options);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return quom::err(HostError(ec.message()));
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

quom::Result<uint16_t, HostError> Server::port() const {
  boost::system::error_code ec;
  const tcp::endpoint endpoint = impl_->acceptor.local_endpoint(ec);
  if (ec) return quom::err(HostError(ec.message()));
  return endpoint.port();
}

void Server::start(std::shared_ptr<Host> host, std::string token) {
  auto shared_token = std::make_shared<const std::string>(std::move(token));
  // The first tick comes at once and before anything is accepted, so that it has recorded the
  // state before any client can be pushed to: a client that has just connected receives nothing
  // until the state changes, however late a loaded machine would have run the ticker.
  const auto first = std::chrono::steady_clock::now();
  autosave_tick(*host, std::chrono::steady_clock::now);
  asio::co_spawn(impl_->io, tick_forever(host, first + kAutosavePeriod), asio::detached);
  asio::co_spawn(impl_->io,
                 accept_forever(std::move(impl_->acceptor), std::move(host),
                                std::move(shared_token), impl_->options.greeting_deadline),
                 asio::detached);
  for (int i = 0; i < kWorkerThreads; ++i) {
    impl_->workers.emplace_back([this] { impl_->io.run(); });
  }
}

}  // namespace tessavant::host
