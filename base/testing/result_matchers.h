// GoogleTest matchers for Result: EXPECT_THAT(parse("x"), IsErr(QuomError::DecodeError{"..."})).
#pragma once

#include <gmock/gmock.h>

#include "base/result.h"

namespace quom::testing {

MATCHER(IsOk, "is ok") {
  if (arg.ok()) return true;
  *result_listener << "error: " << ::testing::PrintToString(arg.error());
  return false;
}

MATCHER_P(IsOkAndHolds, expected, "is ok and holds " + ::testing::PrintToString(expected)) {
  if (!arg.ok()) {
    *result_listener << "error: " << ::testing::PrintToString(arg.error());
    return false;
  }
  return ::testing::ExplainMatchResult(::testing::Eq(expected), arg.value(), result_listener);
}

MATCHER_P(IsErr, expected, "is the error " + ::testing::PrintToString(expected)) {
  if (arg.ok()) {
    *result_listener << "is ok";
    return false;
  }
  return ::testing::ExplainMatchResult(::testing::Eq(expected), arg.error(), result_listener);
}

}  // namespace quom::testing
