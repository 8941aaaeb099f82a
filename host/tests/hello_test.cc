#include "host/hello.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "host/tests/error_text.h"

namespace tessavant::host {
namespace {
namespace hello_test_local {

using quom::testing::IsOkAndHolds;

TEST(Hello, AcceptedForms) {
  struct Case {
    std::string_view name;
    std::string_view text;
    Hello expected;
  };
  const Case kCases[] = {
      {"control client", R"({"token":"t"})", {"t", {}}},
      {"null documentId", R"({"documentId":null,"token":"t"})", {"t", {}}},
      {"editor", R"({"token":"t","documentId":"v1"})", {"t", "v1"}},
      {"unknown members are ignored", R"({"x":[1,{"token":5}],"token":"t","y":1})", {"t", {}}},
      {"array form", R"(["t","v2"])", {"t", "v2"}},
      {"array form, control client", R"(["t",null])", {"t", {}}},
      {"white space around", " \n{\"token\":\"t\"}\t\r\n ", {"t", {}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Hello::parse(c.text), IsOkAndHolds(c.expected));
  }
}

TEST(Hello, RefusalsNameTheProblemWithoutQuotingTheClient) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view message;
  };
  const Case kCases[] = {
      {"no token", R"({"documentId":"v1"})", "missing field `token`"},
      {"token twice", R"({"token":"a","token":"a"})", "duplicate field `token`"},
      {"documentId twice", R"({"token":"a","documentId":null,"documentId":"v"})",
       "duplicate field `documentId`"},
      {"token not text", R"({"token":null})", "invalid type: null, expected a string"},
      {"documentId a number", R"({"token":"t","documentId":1})",
       "invalid type: integer `1`, expected a string"},
      {"a bare string", R"("a secret token")", "invalid type: string, expected struct Hello"},
      {"a number", "12", "invalid type: integer `12`, expected struct Hello"},
      {"array of one", R"(["t"])", "invalid length 1, expected struct Hello with 2 elements"},
      {"array of three", R"(["t",null,1])",
       "invalid length 3, expected struct Hello with 2 elements"},
      {"array with a string documentId in the wrong place", R"([1,"v1"])",
       "invalid type: integer `1`, expected a string"},
      {"empty", "",
       "syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal at line 1, column 1"},
      {"cut off", R"({"token":"a secret)",
       "syntax error while parsing value - invalid string: missing closing quote at line 1, "
       "column 19"},
      {"trailing text", R"({"token":"t"} {)",
       "syntax error while parsing value - unexpected '{'; expected end of input at line 1, "
       "column 15"},
      {"not JSON", "hello",
       "syntax error while parsing value - invalid literal at line 1, column 1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(Hello::parse(c.text)), c.message);
  }
}

TEST(Hello, NestingIsBounded) {
  const std::string deep(100000, '[');
  EXPECT_EQ(error_text(Hello::parse(deep)), "recursion limit exceeded");
}

}  // namespace hello_test_local
}  // namespace
}  // namespace tessavant::host
