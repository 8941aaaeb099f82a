#include "base/diagnostics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quom::diag {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Diagnostics, CaptureSeesWarningsUntilItEnds) {
  std::vector<std::string> outer_seen;
  Sink before = set_sink([&](std::string_view t) { outer_seen.emplace_back(t); });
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

TEST(Diagnostics, WithoutASinkWarningsGoToStandardError) {
  ::testing::internal::CaptureStderr();
  warn("lost record");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lost record\n");
}

}  // namespace
}  // namespace quom::diag
