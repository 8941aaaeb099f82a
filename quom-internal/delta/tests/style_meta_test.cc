#include "quom-internal/delta/style_meta.h"

#include <gtest/gtest.h>

namespace quom {
namespace {

SharedStyleOp op(Lamport lamport, PeerID peer, std::string_view key, QuomValue value) {
  return SharedStyleOp::make(StyleOp{lamport, peer, 0, InternalString(key), std::move(value),
                                     TextStyleInfoFlag::from_byte(0x84)});
}

TEST(StyleMeta, TakesTheGreatestOpOfEachKey) {
  Styles styles;
  for (const SharedStyleOp& o : {op(3, 9, "bold", true), op(4, 1, "bold", false),
                                 op(7, 2, "color", "red"), op(7, 1, "color", "blue")}) {
    styles.insert_op(o);
  }
  styles.styles.emplace(StyleKey{InternalString("empty")}, StyleValue());
  StyleMeta meta = StyleMeta::from(styles);
  ASSERT_EQ(meta.map.size(), 2u);
  EXPECT_EQ(meta.map.at("bold"), (StyleMetaItem{4, 1, false}));
  // Equal Lamport times: the greater peer wins.
  EXPECT_EQ(meta.map.at("color"), (StyleMetaItem{7, 2, "red"}));
  EXPECT_EQ(StyleMeta::from(Styles(styles)), meta);
  EXPECT_EQ(debug_string(meta),
            "StyleMeta { map: {\"bold\": StyleMetaItem { lamport: 4, peer: 1, value: Bool(false) "
            "}, \"color\": StyleMetaItem { lamport: 7, peer: 2, value: "
            "String(QuomStringValue(\"red\")) }} }");
}

TEST(StyleMeta, Maps) {
  StyleMeta empty;
  EXPECT_EQ(empty.to_option_map(), std::nullopt);
  EXPECT_TRUE(empty.to_map_without_null_value().empty());

  StyleMeta unset;
  unset.map.emplace("bold", StyleMetaItem{1, 1, QuomValue()});
  EXPECT_TRUE(unset.to_map_without_null_value().empty());
  EXPECT_EQ(unset.to_option_map(), (QuomMap{{"bold", QuomValue()}}));

  StyleMeta both = unset;
  both.map.emplace("size", StyleMetaItem{2, 1, int64_t{12}});
  EXPECT_EQ(both.to_map_without_null_value(), (QuomMap{{"size", int64_t{12}}}));
  EXPECT_EQ(both.to_option_map(), (QuomMap{{"bold", QuomValue()}, {"size", int64_t{12}}}));
}

TEST(StyleMeta, InfoFlagDebugText) {
  EXPECT_EQ(debug_string(TextStyleInfoFlag::from_byte(0x86)),
            "TextStyleInfo { data: 10000110, expand_before: true, expand_after: true }");
}

}  // namespace
}  // namespace quom
