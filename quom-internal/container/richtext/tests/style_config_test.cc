#include "quom-internal/container/richtext/style_config.h"

#include <optional>

#include <gtest/gtest.h>

namespace quom {
namespace {
namespace style_config_test_local {

TEST(StyleConfigMap, DefaultTableFlagsForMarksAndUnmarks) {
  struct Case {
    const char* key;
    bool unmark;
    std::optional<uint8_t> flag;
  };
  const Case kCases[] = {
      {"bold", false, 0x84},
      {"bold", true, 0x84},  // After keeps its flag for an unmark
      {"italic", false, 0x84},
      {"underline", true, 0x84},
      {"link", false, 0x80},
      {"link", true, 0x86},  // None and Both exchange for an unmark
      {"highlight", false, 0x80},
      {"code", true, 0x86},
      {"comment", false, 0x80},
      {"comment:42", false, 0x80},  // the part before ':' is looked up
      {"comment:a:b", true, 0x86},
      {"bold:anything", false, 0x84},
      {"strike", false, std::nullopt},
      {"strike:bold", false, std::nullopt},
      {":bold", false, std::nullopt},  // the part before ':' is empty
      {"", false, std::nullopt},
  };
  const StyleConfigMap config = StyleConfigMap::default_rich_text_config();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    const std::optional<TextStyleInfoFlag> flag = config._get_style_flag(c.key, c.unmark);
    ASSERT_EQ(flag.has_value(), c.flag.has_value());
    EXPECT_EQ(flag.value_or(TextStyleInfoFlag()).to_byte(), c.flag.value_or(0x80));
  }
}

TEST(StyleConfigMap, EveryExpandRuleGivesItsFlags) {
  struct Case {
    StyleExpand expand;
    uint8_t mark;
    uint8_t unmark;
    bool before;
    bool after;
  };
  const Case kCases[] = {
      {StyleExpand::kBefore, 0x82, 0x82, true, false},
      {StyleExpand::kAfter, 0x84, 0x84, false, true},
      {StyleExpand::kBoth, 0x86, 0x80, true, true},
      {StyleExpand::kNone, 0x80, 0x86, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.expand));
    StyleConfigMap config;
    config.insert("a long style key", StyleConfig{c.expand});
    const TextStyleInfoFlag mark = *config._get_style_flag("a long style key:7", false);
    EXPECT_EQ(mark.to_byte(), c.mark);
    EXPECT_EQ(mark.expand_before(), c.before);
    EXPECT_EQ(mark.expand_after(), c.after);
    EXPECT_EQ(config._get_style_flag("a long style key", true)->to_byte(), c.unmark);
  }
}

TEST(StyleConfigMap, InsertReplacesAndTheDefaultCoversUnknownKeys) {
  StyleConfigMap config = StyleConfigMap::default_rich_text_config();
  config.insert("bold", StyleConfig{StyleExpand::kBoth});
  EXPECT_EQ(config._get_style_flag("bold", false)->to_byte(), 0x86);
  EXPECT_FALSE(config._get_style_flag("strike", false).has_value());
  config.set_default(StyleConfig{StyleExpand::kBefore});
  EXPECT_EQ(config._get_style_flag("strike", false)->to_byte(), 0x82);
  EXPECT_EQ(config._get_style_flag("link", false)->to_byte(), 0x80);  // an entry beats the default
}

TEST(StyleConfigMap, KeyWithColonStopsInsert) {
  StyleConfigMap config;
  EXPECT_DEATH(config.insert("comment:42", StyleConfig{StyleExpand::kNone}),
               "style key should not contain ':'");
}

TEST(TextStyleInfoFlag, DebugFormShowsTheBitsAndBothDirections) {
  EXPECT_EQ(debug_string(TextStyleInfoFlag::from_expand(StyleExpand::kAfter, false)),
            "TextStyleInfo { data: 10000100, expand_before: false, expand_after: true }");
  EXPECT_EQ(debug_string(TextStyleInfoFlag()),
            "TextStyleInfo { data: 10000000, expand_before: false, expand_after: false }");
  EXPECT_EQ(TextStyleInfoFlag::from_byte(0x86),
            TextStyleInfoFlag::from_expand(StyleExpand::kBoth, false));
}

}  // namespace style_config_test_local
}  // namespace
}  // namespace quom
