#include "quom-internal/delta/style_meta.h"

#include <memory>

#include <gtest/gtest.h>

namespace quom {
namespace {
namespace style_meta_test_local {

SharedStyleOp op(Lamport lamport, PeerID peer, std::string_view key, QuomValue value) {
  return SharedStyleOp::make(StyleOp{lamport, peer, 0, InternalString(key), std::move(value),
                                     TextStyleInfoFlag::from_byte(0x84)});
}

TEST(StyleMeta, TakesTheGreatestOpOfEachKey) {
  Styles styles;
  styles.insert_op(op(3, 9, "bold", true));
  styles.insert_op(op(4, 1, "bold", false));
  styles.insert_op(op(7, 2, "color", "red"));
  styles.insert_op(op(7, 1, "color", "blue"));
  styles.styles[StyleKey{"empty"}];  // a key whose set is empty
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

}  // namespace style_meta_test_local
}  // namespace
}  // namespace quom
