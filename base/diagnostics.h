// Diagnostics: events that the engine reports without changing any result, such as a record it
// cannot place and drops, each at one of five levels. A library writes nothing to the process's
// streams by itself: without an installed sink the events are only counted. A program installs
// its own sink (the office host its bounded error writer); tests install one to read them.
//
//   diag::warn("something was dropped");
//   diag::emit(diag::Level::Debug, "detail");
//   {
//     diag::CapturedWarnings captured;      // collects every warning while it lives
//     run();
//     EXPECT_THAT(captured.texts(), ElementsAre("..."));
//   }                                       // the earlier sink is back
//
// Any thread may warn; the sink is called under one process-wide lock, so it must not warn itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quom::diag {

enum class Level { Error, Warn, Info, Debug, Trace };

// The level's lower-case name ("error", "warn", "info", "debug", "trace").
std::string_view level_name(Level level);

using Sink = std::function<void(Level, std::string_view)>;

// Hands `text` at `level` to the installed sink; without one, the event is counted and dropped.
void emit(Level level, std::string_view text);
// emit(Level::Warn, text).
void warn(std::string_view text);

// Installs `sink` (null: count and drop) and returns the one it replaces.
Sink set_sink(Sink sink);

// How many events arrived while no sink was installed, since the process started.
uint64_t dropped_count();

// Installs a sink that keeps every event; the destructor puts the earlier sink back. Captures
// nest: only the innermost one sees the events.
class CapturedWarnings {
 public:
  CapturedWarnings();
  ~CapturedWarnings();
  CapturedWarnings(const CapturedWarnings&) = delete;
  CapturedWarnings& operator=(const CapturedWarnings&) = delete;

  struct Event {
    Level level;
    std::string text;
    friend bool operator==(const Event&, const Event&) = default;
  };

  // The texts of the warnings so far, oldest first.
  std::vector<std::string> texts() const;
  // Every event so far, oldest first.
  std::vector<Event> events() const;

 private:
  std::shared_ptr<std::vector<Event>> events_;
  Sink previous_;
};

}  // namespace quom::diag
