#include "main/accessibility/ref.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "main/tests/ax_machine.h"

namespace tessavant::computer_use {
namespace {
namespace ref_test_local {

using nlohmann::json;
using testing::AxMachine;
using testing::notes;

TEST(Ref, ParsingAndResolving) {
  AxMachine machine(notes({{"children", {{{"role", "AXButton"}, {"title", "Save"}}}}}));
  const AxElement window = machine.window();
  const AxElement button = machine.window_child(0);

  const auto not_a_ref = [](std::string_view ref) {
    return std::string(ref) + " is not an element ref.";
  };
  const auto gone = [](std::string_view ref) {
    return "The element " + std::string(ref) + " is gone; find it again.";
  };
  struct Case {
    std::string ref;
    std::variant<const AxElement*, std::string> reaches;
  };
  const Case cases[] = {
      {"412/w8131", &window},
      {"/412/w8131", &window},
      {"412/w8131.0", &button},
      {"412/w8131..0.", &button},
      {"+412/w+08131.+0", &button},
      {"412", not_a_ref("412")},
      {"", not_a_ref("")},
      {"/", not_a_ref("/")},
      {"412/", not_a_ref("412/")},
      {"412/.", not_a_ref("412/.")},
      {"x/w1", not_a_ref("x/w1")},
      {"4 12/w1", not_a_ref("4 12/w1")},
      {"2147483648/w1", not_a_ref("2147483648/w1")},
      {"412/z.0", not_a_ref("412/z.0")},
      {"412/m0", not_a_ref("412/m0")},
      {"412/w", not_a_ref("412/w")},
      {"412/w-1", not_a_ref("412/w-1")},
      {"412/w4294967296", not_a_ref("412/w4294967296")},
      {"412//w8131", not_a_ref("412//w8131")},
      {"412/w8131/0", not_a_ref("412/w8131/0")},
      {"412/w8131.9", gone("412/w8131.9")},
      {"412/w8131.1", gone("412/w8131.1")},
      {"412/w8131.x", gone("412/w8131.x")},
      {"412/w8131.-1", gone("412/w8131.-1")},
      {"412/w8131.0.0", gone("412/w8131.0.0")},
      {"412/w8132", gone("412/w8132")},
      {"412/w0", gone("412/w0")},
      {"412/m", gone("412/m")},
      {"413/w8131", gone("413/w8131")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    auto reached = [&]() -> quom::Result<AxElement, Failure> {
      const ElementRef parsed = QUOM_TRY(parse_ref(c.ref));
      return resolve(machine.ax, parsed, c.ref);
    }();
    if (const auto* expected = std::get_if<const AxElement*>(&c.reaches)) {
      ASSERT_TRUE(reached.ok()) << reached.error();
      EXPECT_TRUE(*reached == **expected);
    } else {
      ASSERT_FALSE(reached.ok());
      EXPECT_EQ(reached.error().message, std::get<std::string>(c.reaches));
    }
  }

  // The window is found by its number, not by its place; once closed it is gone.
  machine.desktop.with([](Desktop::State& state) { state.windows.clear(); });
  const ElementRef parsed = *parse_ref("412/w8131");
  EXPECT_EQ(parsed, (ElementRef{412, 8131, {}}));
  EXPECT_EQ(resolve(machine.ax, parsed, "412/w8131").error().message, gone("412/w8131"));
}

TEST(Ref, TheMenuBar) {
  json fixture = notes(json::object());
  fixture["apps"][0]["menubar"] = {{"children", {{{"role", "AXMenuBarItem"}, {"title", "File"}}}}};
  AxMachine machine(fixture);
  const ElementRef parsed = *parse_ref("412/m.0");
  EXPECT_EQ(parsed, (ElementRef{412, std::nullopt, {"0"}}));
  const auto item = resolve(machine.ax, parsed, "412/m.0");
  ASSERT_TRUE(item.ok()) << item.error();
  EXPECT_EQ(std::get<std::string>(*machine.ax.copy(*item, "AXTitle")), "File");
}

TEST(Ref, Decimals) {
  struct Case {
    std::string_view text;
    int64_t min, max;
    std::optional<int64_t> value;
  };
  constexpr int64_t kMin = INT64_MIN, kMax = INT64_MAX;
  const Case cases[] = {
      {"7", 0, 10, 7},
      {"+7", 0, 10, 7},
      {"007", 0, 10, 7},
      {"-0", 0, 10, 0},
      {"-1", 0, 10, std::nullopt},
      {"11", 0, 10, std::nullopt},
      {"", 0, 10, std::nullopt},
      {"+", 0, 10, std::nullopt},
      {"-", 0, 10, std::nullopt},
      {" 1", 0, 10, std::nullopt},
      {"1 ", 0, 10, std::nullopt},
      {"1e3", 0, kMax, std::nullopt},
      {"9223372036854775807", kMin, kMax, kMax},
      {"9223372036854775808", kMin, kMax, std::nullopt},
      {"-9223372036854775808", kMin, kMax, kMin},
      {"-9223372036854775809", kMin, kMax, std::nullopt},
      {"000000000000000000000000000042", kMin, kMax, 42},
      {"99999999999999999999999999", kMin, kMax, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_decimal(c.text, c.min, c.max), c.value);
  }
}

}  // namespace ref_test_local
}  // namespace
}  // namespace tessavant::computer_use
