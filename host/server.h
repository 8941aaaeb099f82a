// Server: the office host's asynchronous runtime with its two worker threads, the loopback
// listener, the accept loop and the autosave ticker.
//
//   auto server = QUOM_TRY(Server::bind());
//   uint16_t port = QUOM_TRY(server->port());
//   server->start(host, token);   // serves until the Server is destroyed
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "host/error.h"

namespace tessavant::host {

class Host;

struct ServerOptions {
  // How long a client has after the WebSocket handshake to send its greeting.
  std::chrono::milliseconds greeting_deadline{10'000};
};

class Server {
 public:
  // Builds the runtime and binds a listener on 127.0.0.1 to a port the system chooses.
  static quom::Result<std::unique_ptr<Server>, HostError> bind(ServerOptions options = {});

  // Stops the runtime and joins its workers. Running tasks are dropped; their connections close
  // without a close frame.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The port the listener is bound to.
  // REQUIRES: start() has not been called (the accept loop then owns the listener).
  quom::Result<uint16_t, HostError> port() const;

  // Runs the autosave ticker's first tick on the calling thread, then starts the ticker and the
  // accept loop on the runtime's two worker threads. Clients must greet with `token`.
  // REQUIRES: called once.
  void start(std::shared_ptr<Host> host, std::string token);

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessavant::host
