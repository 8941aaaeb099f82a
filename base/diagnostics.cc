#include "base/diagnostics.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace quom::diag {
namespace {

struct Installed {
  std::mutex mutex;
  Sink sink;  // null: standard error
};

Installed& installed() {
  static Installed* const state = new Installed();  // never destroyed: warnings may come late
  return *state;
}

}  // namespace

void warn(std::string_view text) {
  Installed& in = installed();
  std::lock_guard lock(in.mutex);
  if (in.sink) {
    in.sink(text);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

Sink set_sink(Sink sink) {
  Installed& in = installed();
  std::lock_guard lock(in.mutex);
  return std::exchange(in.sink, std::move(sink));
}

CapturedWarnings::CapturedWarnings() : texts_(std::make_shared<std::vector<std::string>>()) {
  previous_ = set_sink([texts = texts_](std::string_view text) { texts->emplace_back(text); });
}

CapturedWarnings::~CapturedWarnings() {
  set_sink(std::move(previous_));
}

std::vector<std::string> CapturedWarnings::texts() const {
  std::lock_guard lock(installed().mutex);
  return *texts_;
}

}  // namespace quom::diag
