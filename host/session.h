// The connection task of one accepted client. Internal to the host's two network files, the only
// ones that see Boost.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "host/client_id.h"

namespace tessavant::host {

class Host;

// Serves the client on `socket` (whose executor is the connection's own strand): handshake,
// greeting with `token` within `greeting_deadline`, then the control or editor loop. A failure is
// reported on standard error; at the end every trace of the client is removed from `host`.
void start_session(boost::asio::ip::tcp::socket socket, std::shared_ptr<Host> host,
                   std::shared_ptr<const std::string> token, ClientId id,
                   std::chrono::milliseconds greeting_deadline);

}  // namespace tessavant::host
