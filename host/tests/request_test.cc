#include "host/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "host/json_reader.h"
#include "host/tests/error_text.h"

namespace tessavant::host {
namespace {
namespace request_test_local {

using quom::testing::IsOkAndHolds;

quom::Result<Request, HostError> decode(std::string_view text) {
  auto value = read_json(text);
  if (!value) return quom::err(std::move(value).error());
  return Request::deserialize(*value);
}

constexpr std::string_view kVariants =
    "`open`, `save`, `close`, `copy`, `inspect`, `write`, `history`, `view`, `export`, `deck`, "
    "`formulaInput`, `calculated`, `state`";

TEST(Request, RefusalsHaveTheirExactMessages) {
  struct Case {
    std::string_view name;
    std::string_view json;
    std::string message;
  };
  const Case kCases[] = {
      {"null", "null", "invalid type: null, expected internally tagged enum Request"},
      {"string", R"("x")", R"(invalid type: string "x", expected internally tagged enum Request)"},
      {"array", "[1]", "invalid type: sequence, expected internally tagged enum Request"},
      {"integer", "5", "invalid type: integer `5`, expected internally tagged enum Request"},
      {"no type", "{}", "missing field `type`"},
      {"type twice", R"({"type":"state","type":"state"})", "duplicate field `type`"},
      {"type twice, the first unknown", R"({"type":"nope","type":"save"})",
       "duplicate field `type`"},
      {"numeric type", R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
      {"null type", R"({"type":null})", "invalid type: null, expected variant identifier"},
      {"capital Open", R"({"type":"Open"})",
       "unknown variant `Open`, expected one of " + std::string(kVariants)},
      {"empty type", R"({"type":""})",
       "unknown variant ``, expected one of " + std::string(kVariants)},
      {"save without documentId", R"({"id":1,"type":"save"})", "missing field `documentId`"},
      {"numeric documentId", R"({"type":"save","documentId":5})",
       "invalid type: integer `5`, expected a string"},
      {"documentId before type", R"({"documentId":true,"type":"deck"})",
       "invalid type: boolean `true`, expected a string"},
      {"float documentId", R"({"type":"close","documentId":1e300})",
       "invalid type: floating point `1e+300`, expected a string"},
      {"integral float documentId", R"({"type":"close","documentId":2.0})",
       "invalid type: floating point `2.0`, expected a string"},
      {"documentId twice", R"({"type":"save","documentId":"v1","documentId":"v2"})",
       "duplicate field `documentId`"},
      {"wrong type comes before the duplicate",
       R"({"type":"save","documentId":1,"documentId":"v"})",
       "invalid type: integer `1`, expected a string"},
      {"history without redo", R"({"type":"history","documentId":"v1"})", "missing field `redo`"},
      {"redo as text, escaped", R"({"type":"history","documentId":"v1","redo":"a\"b\n\u0001"})",
       R"(invalid type: string "a\"b\n\u{1}", expected a boolean)"},
      {"negative revision", R"({"type":"calculated","documentId":"v1","revision":-1,"values":{}})",
       "invalid value: integer `-1`, expected u64"},
      {"fractional revision",
       R"({"type":"calculated","documentId":"v1","revision":1.5,"values":{}})",
       "invalid type: floating point `1.5`, expected u64"},
      {"revision beyond u64",
       R"({"type":"calculated","documentId":"v1","revision":18446744073709551616,"values":{}})",
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {"calculated without values", R"({"type":"calculated","documentId":"v1","revision":0})",
       "missing field `values`"},
      {"null values", R"({"type":"calculated","documentId":"v1","revision":0,"values":null})",
       "invalid type: null, expected a map"},
      {"sheet not an object",
       R"({"type":"calculated","documentId":"v1","revision":0,"values":{"s":[]}})",
       "invalid type: sequence, expected a map"},
      {"cell not an object",
       R"({"type":"calculated","documentId":"v1","revision":0,"values":{"s":{"A1":5}}})",
       "invalid type: integer `5`, expected struct Value"},
      {"cell without value",
       R"({"type":"calculated","documentId":"v1","revision":0,"values":{"s":{"A1":{"error":null}}}})",
       "missing field `value`"},
      {"cell error not text",
       R"({"type":"calculated","documentId":"v","revision":0,"values":{"s":{"A1":{"value":1,"error":3}}}})",
       "invalid type: integer `3`, expected a string"},
      {"edits not an array", R"({"type":"write","documentId":"v1","edits":{}})",
       "invalid type: map, expected a sequence"},
      {"edit not an object", R"({"type":"write","documentId":"v1","edits":[5]})",
       "invalid type: integer `5`, expected struct Edit"},
      {"edit with a fourth key",
       R"({"type":"write","documentId":"v1","edits":[{"find":"a","replace":"b","extra":1}]})",
       "unknown field `extra`, expected one of `elementId`, `find`, `replace`"},
      {"edit without replace", R"({"type":"write","documentId":"v1","edits":[{"find":"a"}]})",
       "missing field `replace`"},
      {"edit without find", R"({"type":"write","documentId":"v1","edits":[{"replace":"a"}]})",
       "missing field `find`"},
      {"edit with find twice",
       R"({"type":"write","documentId":"v1","edits":[{"find":"a","find":"b","replace":"c"}]})",
       "duplicate field `find`"},
      {"write without edits", R"({"type":"write","documentId":"v1"})", "missing field `edits`"},
      {"negative offset", R"({"type":"inspect","documentId":"v1","offset":-3})",
       "invalid value: integer `-3`, expected usize"},
      {"offset as text", R"({"type":"inspect","documentId":"v1","offset":"3"})",
       R"(invalid type: string "3", expected usize)"},
      {"limit twice", R"({"type":"inspect","documentId":"v1","limit":1,"limit":2})",
       "duplicate field `limit`"},
      {"the window is read after documentId", R"({"type":"inspect","offset":"x"})",
       "missing field `documentId`"},
      {"page as boolean", R"({"type":"view","documentId":"v1","page":true})",
       "invalid type: boolean `true`, expected usize"},
      {"open without path", R"({"type":"open","create":"vdoc"})", "missing field `path`"},
      {"create as number", R"({"type":"open","path":"a.vdoc","create":5})",
       "invalid type: integer `5`, expected a string"},
      {"optional key twice, both null", R"({"type":"open","path":"p","create":null,"create":null})",
       "duplicate field `create`"},
      {"members are read in their order", R"({"type":"copy","path":5,"documentId":6})",
       "invalid type: integer `5`, expected a string"},
      {"copy without path", R"({"type":"copy","documentId":"v1"})", "missing field `path`"},
      {"first missing key in declaration order", R"({"type":"export"})",
       "missing field `documentId`"},
      {"pdf as number", R"({"type":"export","documentId":"v1","path":"a.pdf","pdf":1})",
       "invalid type: integer `1`, expected a string"},
      {"formulaInput without documentId", R"({"type":"formulaInput","documentId":null})",
       "invalid type: null, expected a string"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(decode(c.json)), c.message);
  }
}

TEST(Request, DecodesEveryVariant) {
  using agent::Edit;
  struct Case {
    std::string_view name;
    std::string_view json;
    Request::Kind expected;
  };
  const Case kCases[] = {
      {"state with id", R"({"type": "state", "id": 4})", Request::State{}},
      {"state ignores every key", R"({"type":"state","documentId":5,"type2":1})", Request::State{}},
      {"open", R"({"type":"open","path":"a.docx"})", Request::Open{"a.docx", {}, {}}},
      {"open with create and source",
       R"({"path":"n.vdoc","type":"open","create":"VDOC","source":"<x/>"})",
       Request::Open{"n.vdoc", "VDOC", "<x/>"}},
      {"open with null create", R"({"type":"open","path":"p","create":null,"source":null})",
       Request::Open{"p", {}, {}}},
      {"save ignores id and unknown keys", R"({"id":[1],"type":"save","documentId":"v1","x":{}})",
       Request::Save{"v1"}},
      {"close", R"({"type":"close","documentId":"v2"})", Request::Close{"v2"}},
      {"copy", R"({"type":"copy","documentId":"v2","path":"b.vdoc"})",
       Request::Copy{"v2", "b.vdoc"}},
      {"inspect with null limit", R"({"type":"inspect","documentId":"v1","limit":null})",
       Request::Inspect{"v1", {}}},
      {"inspect window", R"({"type":"inspect","offset":5,"documentId":"v1","limit":7})",
       Request::Inspect{"v1", {5, 7}}},
      {"write",
       R"({"type":"write","documentId":"v1","edits":[{"find":"a","replace":"b"},)"
       R"({"elementId":null,"find":"c","replace":"d"},{"replace":"f","elementId":"p1","find":"e"}]})",
       Request::Write{"v1", {Edit{{}, "a", "b"}, Edit{{}, "c", "d"}, Edit{"p1", "e", "f"}}}},
      {"write with no edits", R"({"type":"write","documentId":"v1","edits":[]})",
       Request::Write{"v1", {}}},
      {"undo", R"({"type":"history","documentId":"v1","redo":false})",
       Request::History{"v1", false}},
      {"redo", R"({"type":"history","documentId":"v1","redo":true})", Request::History{"v1", true}},
      {"view asks for page 1 by default", R"({"type":"view","documentId":"v1"})",
       Request::View{"v1", {}}},
      {"view page", R"({"type":"view","documentId":"v1","page":3})", Request::View{"v1", 3}},
      {"export", R"({"type":"export","documentId":"v1","path":"a.pdf","pdf":"AAAA"})",
       Request::Export{"v1", "a.pdf", "AAAA"}},
      {"deck", R"({"type":"deck","documentId":"v3"})", Request::Deck{"v3"}},
      {"formulaInput", R"({"type":"formulaInput","documentId":"v3"})", Request::FormulaInput{"v3"}},
      {"calculated, a repeated sheet replaces the earlier one",
       R"({"type":"calculated","documentId":"v1","revision":18446744073709551615,"values":)"
       R"({"s1":{"A1":{"value":1}},"s1":{"B2":{"value":{"b":1,"a":[2]},"error":"x"}}}})",
       Request::Calculated{
           "v1",
           UINT64_MAX,
           {{"s1", {{"B2", sheet::Value{nlohmann::json::parse(R"({"a":[2],"b":1})"), "x"}}}}}}},
      {"calculated values keep null values",
       R"({"type":"calculated","documentId":"v1","revision":0,"values":{"s":{"A1":{"value":null}}}})",
       Request::Calculated{"v1", 0, {{"s", {{"A1", sheet::Value{nullptr, {}}}}}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(decode(c.json), IsOkAndHolds(Request{c.expected}));
  }
}

TEST(Request, CalculatedValueObjectsAreSortedByKey) {
  auto request = decode(
      R"({"type":"calculated","documentId":"v1","revision":0,"values":{"s":{"A1":{"value":{"b":1,"a":2}}}}})");
  ASSERT_TRUE(request.ok());
  const auto& calculated = std::get<Request::Calculated>(request->kind);
  EXPECT_EQ(calculated.values.at("s").at("A1").value.dump(), R"({"a":2,"b":1})");
}

}  // namespace request_test_local
}  // namespace
}  // namespace tessavant::host
