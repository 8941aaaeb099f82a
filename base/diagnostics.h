// Diagnostics: warnings that the engine reports without changing any result, such as a record it
// cannot place and drops. They go to standard error, one line each, unless a sink is installed;
// tests install one to read them.
//
//   diag::warn("something was dropped");
//   {
//     diag::CapturedWarnings captured;      // collects every warning while it lives
//     run();
//     EXPECT_THAT(captured.texts(), ElementsAre("..."));
//   }                                       // the earlier sink is back
//
// Any thread may warn; the sink is called under one process-wide lock, so it must not warn itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quom::diag {

using Sink = std::function<void(std::string_view)>;

// Hands `text` to the installed sink.
void warn(std::string_view text);

// Installs `sink` (null: standard error) and returns the one it replaces.
Sink set_sink(Sink sink);

// Installs a sink that keeps the warnings; the destructor puts the earlier sink back. Captures
// nest: only the innermost one sees the warnings.
class CapturedWarnings {
 public:
  CapturedWarnings();
  ~CapturedWarnings();
  CapturedWarnings(const CapturedWarnings&) = delete;
  CapturedWarnings& operator=(const CapturedWarnings&) = delete;

  // The warnings so far, oldest first.
  std::vector<std::string> texts() const;

 private:
  std::shared_ptr<std::vector<std::string>> texts_;
  Sink previous_;
};

}  // namespace quom::diag
