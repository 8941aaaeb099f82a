#include "base/diagnostics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quom::diag {
namespace {
namespace diagnostics_test_local {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Diagnostics, CaptureSeesWarningsUntilItEnds) {
  std::vector<std::string> outer_seen;
  Sink before = set_sink([&](Level, std::string_view t) { outer_seen.emplace_back(t); });
  {
    CapturedWarnings outer;
    warn("first");
    {
      CapturedWarnings inner;
      warn("second");
      EXPECT_THAT(inner.texts(), ElementsAre("second"));
    }
    warn("third");
    EXPECT_THAT(outer.texts(), ElementsAre("first", "third"));
  }
  EXPECT_THAT(outer_seen, IsEmpty());
  warn("fourth");
  EXPECT_THAT(outer_seen, ElementsAre("fourth"));
  set_sink(std::move(before));
}

TEST(Diagnostics, WithoutASinkEventsAreCountedAndNothingIsWritten) {
  Sink before = set_sink(nullptr);
  const uint64_t dropped = dropped_count();
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  warn("lost record");
  emit(Level::Error, "e");
  emit(Level::Trace, "t");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(dropped_count(), dropped + 3);
  {
    CapturedWarnings captured;  // a sink sees events and none is counted as dropped
    warn("seen");
  }
  EXPECT_EQ(dropped_count(), dropped + 3);
  set_sink(std::move(before));
}

TEST(Diagnostics, ACaptureKeepsEveryLevelAndTextsListsOnlyWarnings) {
  CapturedWarnings captured;
  const struct {
    Level level;
    const char* name;
  } kLevels[] = {{Level::Error, "error"},
                 {Level::Warn, "warn"},
                 {Level::Info, "info"},
                 {Level::Debug, "debug"},
                 {Level::Trace, "trace"}};
  std::vector<CapturedWarnings::Event> expected;
  for (const auto& [level, name] : kLevels) {
    EXPECT_EQ(level_name(level), name);
    emit(level, name);
    expected.push_back({level, name});
  }
  EXPECT_EQ(captured.events(), expected);
  EXPECT_THAT(captured.texts(), ElementsAre("warn"));
}

}  // namespace diagnostics_test_local
}  // namespace
}  // namespace quom::diag
