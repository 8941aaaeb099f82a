#include "base/diagnostics.h"

#include <mutex>
#include <utility>

namespace quom::diag {
namespace {

struct Installed {
  std::mutex mutex;
  Sink sink;  // null: count and drop
  uint64_t dropped = 0;
};

Installed& installed() {
  static Installed* const state = new Installed();  // never destroyed: warnings may come late
  return *state;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "error";
    case Level::Warn:
      return "warn";
    case Level::Info:
      return "info";
    case Level::Debug:
      return "debug";
    case Level::Trace:
      return "trace";
  }
  return "unknown";
}

void emit(Level level, std::string_view text) {
  Installed& in = installed();
  std::lock_guard lock(in.mutex);
  if (in.sink) {
    in.sink(level, text);
    return;
  }
  ++in.dropped;
}

void warn(std::string_view text) {
  emit(Level::Warn, text);
}

Sink set_sink(Sink sink) {
  Installed& in = installed();
  std::lock_guard lock(in.mutex);
  return std::exchange(in.sink, std::move(sink));
}

uint64_t dropped_count() {
  Installed& in = installed();
  std::lock_guard lock(in.mutex);
  return in.dropped;
}

CapturedWarnings::CapturedWarnings() : events_(std::make_shared<std::vector<Event>>()) {
  previous_ = set_sink([events = events_](Level level, std::string_view text) {
    events->push_back(Event{level, std::string(text)});
  });
}

CapturedWarnings::~CapturedWarnings() {
  set_sink(std::move(previous_));
}

std::vector<std::string> CapturedWarnings::texts() const {
  std::lock_guard lock(installed().mutex);
  std::vector<std::string> texts;
  for (const Event& e : *events_) {
    if (e.level == Level::Warn) texts.push_back(e.text);
  }
  return texts;
}

std::vector<CapturedWarnings::Event> CapturedWarnings::events() const {
  std::lock_guard lock(installed().mutex);
  return *events_;
}

}  // namespace quom::diag
