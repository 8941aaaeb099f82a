#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/result.h"
#include "base/testing/result_matchers.h"

namespace quom {
namespace {
namespace result_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::IsOkAndHolds;

Result<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return err(std::string("not a digit"));
  return c - '0';
}

Result<int, std::string> sum_two(const char* s) {
  int a = QUOM_TRY(parse_digit(s[0]));
  int b = QUOM_TRY(parse_digit(s[1]));
  return a + b;
}

Result<void, std::string> check_two(const char* s) {
  QUOM_TRY(sum_two(s));
  return {};
}

TEST(Result, TryPropagatesTheFirstError) {
  EXPECT_THAT(sum_two("34"), IsOkAndHolds(7));
  EXPECT_THAT(sum_two("x4"), IsErr(std::string("not a digit")));
  EXPECT_THAT(check_two("12"), IsOk());
  EXPECT_THAT(check_two("1y"), IsErr(std::string("not a digit")));
}

TEST(Result, SameValueAndErrorTypeStayApart) {
  Result<std::string, std::string> ok = std::string("v");
  Result<std::string, std::string> bad = err(std::string("e"));
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "e");
}

TEST(Result, HoldsMoveOnlyValues) {
  Result<std::unique_ptr<int>, int> r = std::make_unique<int>(5);
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 5);
}

TEST(PanicDeathTest, PrintsMessageAndLocation) {
  EXPECT_DEATH(QUOM_PANIC("broken invariant"),
               "broken invariant at .*result_test.cc:[0-9]+:[0-9]+");
  Result<int, int> bad = err(3);
  EXPECT_DEATH((void)bad.value(), "called value\\(\\) on an error Result");
}

}  // namespace result_test_local
}  // namespace
}  // namespace quom
