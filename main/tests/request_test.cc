#include "main/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessavant::computer_use {
namespace {
namespace request_test_local {

Request request(int64_t id, std::string type) {
  Request r;
  r.id = id;
  r.type = std::move(type);
  return r;
}

Request with_app(Target app) {
  Request r = request(1, "tree");
  r.app = std::move(app);
  return r;
}

Request with_steps(std::vector<Step> steps) {
  Request r = request(1, "input");
  r.steps = std::move(steps);
  return r;
}

quom::Err<DecodeError> described(std::string text) {
  return quom::err(DecodeError{false, std::move(text)});
}

quom::Err<DecodeError> failure(std::string text) {
  return quom::err(DecodeError{true, std::move(text)});
}

Request everything() {
  Request r = request(-9223372036854775807 - 1, "act");
  r.steps = std::vector<Step>{};
  r.app = Target{-2147483647 - 1};
  r.menus = true;
  r.limit = 0;
  r.ref = "412/w8131.0";
  r.action = "select";
  r.role = "textfield";
  r.name = "Name";
  r.value = "v";
  r.selection = Selection{"ab", "p", "s", "after"};
  r.target = "https://example.com";
  r.text = "hé";
  r.png = "AQID";
  return r;
}

TEST(RequestDecoding, FieldsDefaultsAndErrors) {
  struct Case {
    std::string_view name;
    std::string line;
    Decoded<Request> expected;
  };
  const std::string move_step = R"({"type":"move","x":1,"y":2})";
  const Case cases[] = {
      {"nulls are absent", R"({"id":1,"type":"tree","limit":null,"app":null})", request(1, "tree")},
      {"app pid", R"({"id":1,"type":"tree","app":123})", with_app(123)},
      {"app name", R"({"id":1,"type":"tree","app":"Finder"})", with_app("Finder")},
      {"app boolean", R"({"id":1,"type":"tree","app":true})",
       described(R"("app" is not a string.)")},
      {"app beyond 32 bits", R"({"id":1,"type":"tree","app":2147483648})",
       described(R"("app" is not a string.)")},
      {"app fraction", R"({"id":1,"type":"tree","app":1.5})",
       described(R"("app" is not a string.)")},
      {"no id", R"({"type":"access"})", described(R"("id" is missing.)")},
      {"id string", R"({"id":"7","type":"x"})", described(R"("id" is not an integer.)")},
      {"id with fraction", R"({"id":1.0,"type":"x"})", described(R"("id" is not an integer.)")},
      {"id with exponent", R"({"id":1e2,"type":"x"})", described(R"("id" is not an integer.)")},
      {"id null", R"({"id":null,"type":"x"})", described(R"("id" is not an integer.)")},
      {"id beyond 64 bits", R"({"id":9223372036854775808,"type":"x"})",
       described(R"("id" does not fit a 64-bit integer.)")},
      {"id far beyond 64 bits", R"({"id":-99999999999999999999,"type":"x"})",
       described(R"("id" does not fit a 64-bit integer.)")},
      {"no type", R"({"id":7})", described(R"("type" is missing.)")},
      {"not an object", "[1]", described("the line is not a JSON object.")},
      {"not JSON", "hello", described("the line is not JSON.")},
      {"empty line", "", described("the line is not JSON.")},
      {"two values", "{} {}", described("the line is not JSON.")},
      {"type before steps", R"({"id":1,"steps":[{"type":"drag"}]})",
       described(R"("type" is missing.)")},
      {"unknown step before limit",
       R"({"id":1,"type":"input","steps":[)" + move_step + R"(,{"type":"drag"}],"limit":"x"})",
       failure(R"(Unknown input step "drag".)")},
      {"move without y", R"({"id":1,"type":"input","steps":[{"type":"move","x":1}]})",
       described(R"("steps[0].y" is missing.)")},
      {"step without type", R"({"id":1,"type":"input","steps":[{"x":1}]})",
       described(R"("steps[0].type" is missing.)")},
      {"button without clicks",
       R"({"id":1,"type":"input","steps":[{"type":"button","button":"left","down":true}]})",
       described(R"("steps[0].clicks" is missing.)")},
      {"button name",
       R"({"id":1,"type":"input","steps":[{"type":"button","button":"back","down":true,"clicks":1}]})",
       described(R"("steps[0].button" is not "left", "right" or "middle".)")},
      {"key down not boolean",
       R"({"id":1,"type":"input","steps":[)" + move_step +
           R"(,{"type":"key","key":"a","down":1}]})",
       described(R"("steps[1].down" is not a boolean.)")},
      {"lines beyond 32 bits",
       R"({"id":1,"type":"input","steps":[{"type":"scroll","lines":2147483648}]})",
       described(R"("steps[0].lines" does not fit a 32-bit integer.)")},
      {"step not an object", R"({"id":1,"type":"input","steps":[5]})",
       described(R"("steps[0]" is not an object.)")},
      {"steps not a list", R"({"id":1,"type":"input","steps":{}})",
       described(R"("steps" is not a list.)")},
      {"every kind of step",
       R"({"id":1,"type":"input","steps":[{"type":"move","x":3,"y":-0.5},)"
       R"({"type":"button","button":"middle","down":false,"clicks":2},)"
       R"({"type":"key","key":"cmd","down":true},{"type":"text","text":"hé"},)"
       R"({"type":"scroll","lines":-3},{"type":"scroll","lines":1,"columns":null},)"
       R"({"type":"scroll","lines":0,"columns":-2}]})",
       with_steps({MoveStep{3.0, -0.5}, ButtonStep{Button::kMiddle, false, 2}, KeyStep{"cmd", true},
                   TextStep{"hé"}, ScrollStep{-3, 0}, ScrollStep{1, 0}, ScrollStep{0, -2}})},
      {"selection without text", R"({"id":1,"type":"act","selection":{"prefix":"a"}})",
       described(R"("selection.text" is missing.)")},
      {"selection not an object", R"({"id":1,"type":"act","selection":"a"})",
       described(R"("selection" is not an object.)")},
      {"menus not boolean", R"({"id":1,"type":"tree","menus":1})",
       described(R"("menus" is not a boolean.)")},
      {"last of a repeated key", R"({"id":1,"id":2,"type":"access"})", request(2, "access")},
      {"unknown keys", R"({"id":3,"type":"access","bogus":[1,{"x":null}]})", request(3, "access")},
      {"every field",
       R"({"id":-9223372036854775808,"type":"act","steps":[],"app":-2147483648,"menus":true,)"
       R"("limit":0,"ref":"412/w8131.0","action":"select","role":"textfield","name":"Name",)"
       R"("value":"v","selection":{"text":"ab","prefix":"p","suffix":"s","caret":"after"},)"
       R"("target":"https://example.com","text":"hé","png":"AQID"})",
       everything()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_request(c.line), c.expected);
  }
}

TEST(RequestDecoding, CaptureFields) {
  struct Case {
    std::string_view name;
    std::string_view line;
    Decoded<Shot> expected;
  };
  const Case cases[] = {
      {"plain", R"({"id":1,"type":"capture","display":1,"width":800,"height":600})",
       Shot{1, std::nullopt, 800, 600, std::nullopt}},
      {"region and exclude",
       R"({"display":4294967295,"region":{"x":1,"y":2.5,"width":3,"height":4},"width":8,)"
       R"("height":6,"exclude":[7,0]})",
       Shot{4294967295u, Region{1, 2.5, 3, 4}, 8, 6, std::vector<uint32_t>{7, 0}}},
      {"negative display", R"({"display":-1,"width":800,"height":600})",
       described(R"("display" does not fit an unsigned 32-bit integer.)")},
      {"no display", R"({"width":800,"height":600})", described(R"("display" is missing.)")},
      {"region without height",
       R"({"display":1,"region":{"x":1,"y":2,"width":3},"width":8,"height":6})",
       described(R"("region.height" is missing.)")},
      {"width with fraction", R"({"display":1,"width":1.5,"height":600})",
       described(R"("width" is not an integer.)")},
      {"exclude entry", R"({"display":1,"width":8,"height":6,"exclude":[1,"x"]})",
       described(R"("exclude[1]" is not an integer.)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_shot(c.line), c.expected);
  }
}

}  // namespace request_test_local
}  // namespace
}  // namespace tessavant::computer_use
