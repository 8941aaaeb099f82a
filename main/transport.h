// Transport: the JSON-lines conversation with the desktop application. One detached thread reads
// request lines; every decoded request runs on a thread of its own through the handler, and each
// reply is written as one whole line, in the order the requests finish.
//
//   Transport transport(Descriptors{}, main_queue);
//   transport.serve(handler, [&] { main_queue.terminate(); });
//
// A reply is the handler's result object with "id", "ok" and, for a failure, "error" set over it
// (a failed request's reply holds only those three). Lines that decode to no request but carry an
// integer "id" are answered with the error; other lines are reported on standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "main/descriptors.h"
#include "main/failure.h"
#include "main/platform/main_queue.h"
#include "main/request.h"

namespace tessavant::computer_use {

class Transport {
 public:
  // Runs on a request's own thread; returns the result object. A thrown exception is answered with
  // its what().
  using Handler =
      std::function<quom::Result<nlohmann::json, Failure>(const Request&, std::string_view line)>;

  // `main` runs the idle actions; it must outlive every thread the transport starts.
  Transport(Descriptors descriptors, MainQueue& main);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Starts the reader thread and returns at once. After end of input (or a read error) the reader
  // calls when_idle(done). REQUIRES: called once.
  void serve(Handler handler, std::function<void()> done);

  // Writes one reply line; a reply that cannot be serialised (a non-finite number) or written is
  // dropped silently.
  void reply(int64_t id, const nlohmann::json& result, const std::optional<std::string>& error);

  // Posts `action` to the main queue as soon as no request is running: at once when none is.
  void when_idle(std::function<void()> action);

  struct State;

 private:
  // Shared with the reader and request threads, which may outlive this object.
  std::shared_ptr<State> state_;
};

}  // namespace tessavant::computer_use
