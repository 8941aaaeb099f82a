#include "main/transport.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "main/unicode.h"

namespace tessavant::computer_use {

using nlohmann::json;

struct Transport::State {
  State(Descriptors descriptors, MainQueue& main) : descriptors(descriptors), main(main) {}

  const Descriptors descriptors;
  MainQueue& main;
  Handler handler;
  std::function<void()> done;

  // Serialises whole reply lines.
  std::mutex output;

  // The running requests: entered before a request's thread exists, left after its reply.
  std::mutex running_mutex;
  int64_t running = 0;
  std::vector<std::function<void()>> when_idle;
};

namespace {

using State = Transport::State;

// Whether every number in `value` is finite: the writer would turn the others into null.
bool serialisable(const json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_object() || value.is_array()) {
    for (const json& item : value) {
      if (!serialisable(item)) return false;
    }
  }
  return true;
}

void write_reply(State& state, int64_t id, const json& result,
                 const std::optional<std::string>& error) {
  QUOM_CHECK(result.is_object() || result.is_null());
  json object = error ? json::object() : result;
  if (object.is_null()) object = json::object();
  object["id"] = id;
  object["ok"] = !error;
  if (error) object["error"] = *error;
  if (!serialisable(object)) return;
  std::string line = object.dump(-1, ' ', false, json::error_handler_t::replace);
  line += '\n';
  std::lock_guard lock(state.output);
  write_all(state.descriptors.output, line);
}

void enter(State& state) {
  std::lock_guard lock(state.running_mutex);
  ++state.running;
}

void post_when_idle(State& state, std::function<void()> action) {
  std::lock_guard lock(state.running_mutex);
  if (state.running == 0) {
    state.main.post(std::move(action));
  } else {
    state.when_idle.push_back(std::move(action));
  }
}

void leave(State& state) {
  std::lock_guard lock(state.running_mutex);
  if (--state.running > 0) return;
  for (auto& action : state.when_idle) state.main.post(std::move(action));
  state.when_idle.clear();
}

void run_request(const std::shared_ptr<State>& state, const Request& request,
                 const std::string& line) {
  json result;
  std::optional<std::string> error;
  try {
    auto answer = state->handler(request, line);
    if (answer.ok()) {
      result = std::move(answer).value();
    } else {
      error = std::move(answer).error().message;
    }
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "The request failed with an error that has no description.";
  }
  write_reply(*state, request.id, result, error);
  leave(*state);
}

void handle_line(const std::shared_ptr<State>& state, std::string_view bytes) {
  std::string line = lossy_utf8(bytes);
  auto request = decode_request(line);
  if (request.ok()) {
    const int64_t id = request->id;
    enter(*state);
    try {
      std::thread(run_request, state, std::move(request).value(), std::move(line)).detach();
    } catch (const std::system_error& e) {
      write_reply(*state, id, json::object(), e.code().message());
      leave(*state);
    }
    return;
  }
  const DecodeError& first = request.error();
  if (auto id = decode_envelope(line); id.ok()) {
    write_reply(*state, *id, json::object(),
                first.failure ? first.text : "Unreadable request: " + first.text);
  } else {
    write_line(state->descriptors.error, "Could not read a request: " + first.text);
  }
}

// Reads lines up to "\n"; a last line without one counts. A read error ends the input.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  bool next(std::string* line) {
    while (true) {
      const size_t end = buffer_.find('\n', scanned_);
      if (end != std::string::npos) {
        line->assign(buffer_, start_, end - start_);
        start_ = scanned_ = end + 1;
        return true;
      }
      scanned_ = buffer_.size();
      if (!ended_ && fill()) continue;
      if (start_ == buffer_.size()) return false;
      line->assign(buffer_, start_);
      start_ = scanned_ = buffer_.size();
      return true;
    }
  }

 private:
  bool fill() {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
    char chunk[65536];
    while (true) {
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended_ = true;
        return false;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }

  const int fd_;
  std::string buffer_;
  size_t start_ = 0;    // where the next line begins
  size_t scanned_ = 0;  // no line feed before this
  bool ended_ = false;
};

void read_requests(const std::shared_ptr<State>& state) {
  LineReader reader(state->descriptors.input);
  std::string line;
  while (reader.next(&line)) handle_line(state, line);
  post_when_idle(*state, state->done);
}

}  // namespace

Transport::Transport(Descriptors descriptors, MainQueue& main)
    : state_(std::make_shared<State>(descriptors, main)) {}

Transport::~Transport() = default;

void Transport::serve(Handler handler, std::function<void()> done) {
  state_->handler = std::move(handler);
  state_->done = std::move(done);
  std::thread(read_requests, state_).detach();
}

void Transport::reply(int64_t id, const json& result, const std::optional<std::string>& error) {
  write_reply(*state_, id, result, error);
}

void Transport::when_idle(std::function<void()> action) {
  post_when_idle(*state_, std::move(action));
}

}  // namespace tessavant::computer_use
