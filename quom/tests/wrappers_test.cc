#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom/quom.h"

namespace quom::api {
namespace {
namespace wrappers_test_local {

using ::quom::testing::IsOk;

TEST(QuomMapWrapper, ForEachPassesChildMapsAsAttachedMapWrappers) {
  QuomDoc doc;
  const QuomMap root(*doc.try_get_map("root"));
  int calls = 0;
  root.for_each([&](const std::string&, const ValueOrContainer&) { ++calls; });
  EXPECT_EQ(calls, 0);
  Result<QuomMap, QuomError> child = root.insert_container("child", QuomMap());
  ASSERT_THAT(child, IsOk());
  ASSERT_THAT(root.insert("n", QuomValue(3)), IsOk());
  std::vector<ValueOrContainer> seen;
  root.for_each([&](const std::string&, const ValueOrContainer& v) { seen.push_back(v); });
  ASSERT_EQ(seen.size(), 2u);
  const Container* c = seen[0].as_container();
  ASSERT_NE(c, nullptr);
  const QuomMap* m = c->get_if<QuomMap>();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->is_attached());
  EXPECT_EQ(*m, child.value());
  EXPECT_EQ(seen[1], ValueOrContainer{QuomValue(3)});
}

TEST(QuomMapWrapper, AFreshMapStaysDetachedAndLaterChildEditsAreCopied) {
  QuomDoc doc;
  const QuomMap root(*doc.try_get_map("root"));
  const QuomMap fresh;
  ASSERT_THAT(fresh.insert("a", QuomValue(1)), IsOk());
  // A child of the detached parent, edited after it was stored.
  Result<QuomMap, QuomError> grandchild = fresh.insert_container("g", QuomMap());
  ASSERT_THAT(grandchild, IsOk());
  EXPECT_FALSE(grandchild.value().is_attached());
  ASSERT_THAT(grandchild.value().insert("deep", QuomValue("x")), IsOk());

  Result<QuomMap, QuomError> attached = root.insert_container("f", fresh);
  ASSERT_THAT(attached, IsOk());
  EXPECT_TRUE(attached.value().is_attached());
  EXPECT_FALSE(fresh.is_attached());
  EXPECT_EQ(attached.value().get("a"), QuomValue(1));
  std::optional<QuomValue> g = attached.value().get("g");
  ASSERT_TRUE(g && g->get_if<ContainerID>() != nullptr);
  std::vector<ValueOrContainer> seen;
  attached.value().for_each(
      [&](const std::string&, const ValueOrContainer& v) { seen.push_back(v); });
  ASSERT_EQ(seen.size(), 2u);
  const QuomMap* gm = seen[1].as_container()->get_if<QuomMap>();
  ASSERT_NE(gm, nullptr);
  EXPECT_EQ(gm->get_value(), QuomValue(quom::QuomMap{{"deep", QuomValue("x")}}));
}

TEST(QuomMovableListWrapper, MovesAndMapChildren) {
  QuomDoc doc;
  const QuomMovableList list(*doc.try_get_movable_list("slides"));
  ASSERT_THAT(list.insert(0, QuomValue("a")), IsOk());
  Result<QuomMap, QuomError> slide = list.insert_container(1, QuomMap());
  ASSERT_THAT(slide, IsOk());
  EXPECT_TRUE(slide.value().is_attached());
  ASSERT_THAT(list.mov(1, 0), IsOk());
  EXPECT_EQ(list.get_value(),
            QuomValue(quom::QuomList{QuomValue(slide.value().id()), QuomValue("a")}));
}

TEST(QuomTextWrapper, ToDeltaGivesOneInsertPerStyledRun) {
  QuomDoc doc;
  const QuomText text(*doc.try_get_text("t"));
  EXPECT_TRUE(text.to_delta().empty());
  ASSERT_THAT(text.handler().insert(0, "hello", TextHandler::PosType::kUnicode), IsOk());
  EXPECT_EQ(text.to_delta(), (std::vector<TextDelta>{TextDelta::Insert{"hello", std::nullopt}}));
  ASSERT_THAT(
      text.handler().apply_delta({TextDelta::Retain{2, quom::QuomMap{{"bold", QuomValue(true)}}}}),
      IsOk());
  EXPECT_EQ(text.to_delta(), (std::vector<TextDelta>{
                                 TextDelta::Insert{"he", quom::QuomMap{{"bold", QuomValue(true)}}},
                                 TextDelta::Insert{"llo", std::nullopt}}));
}

TEST(ContainerWrapper, EveryKindConvertsToItsOwnVariant) {
  QuomDoc doc;
  struct Case {
    ContainerType kind;
    size_t index;
  };
  // Container's order: list, map, text, tree, movable list, unknown.
  for (const Case& c :
       {Case{ContainerType::List, 0}, Case{ContainerType::Map, 1}, Case{ContainerType::Text, 2},
        Case{ContainerType::Tree, 3}, Case{ContainerType::MovableList, 4}}) {
    const Handler h = Handler::new_attached(ContainerID::new_root("r", c.kind), doc);
    EXPECT_EQ(Container::from_handler(h).variant.index(), c.index) << to_string(c.kind);
  }
}

}  // namespace wrappers_test_local
}  // namespace
}  // namespace quom::api
