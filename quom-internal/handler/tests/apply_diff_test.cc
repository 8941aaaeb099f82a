#include "quom-internal/handler/apply_diff.h"

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-common/mergeable.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/tests/handler_test_util.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/txn/transaction.h"
#include "quom-internal/utils/string_slice.h"

namespace quom {
namespace {
namespace apply_diff_test_local {

using ::quom::testing::IsOk;
using ::quom::testing::open_txn;
using richtext::PosType;

using Ids = std::unordered_set<ContainerID>;

int64_t next_counter(const QuomDoc& doc) {
  auto slot = open_txn(doc);
  return (*slot)->next_counter;
}

template <class H>
H root(const QuomDoc& doc, const char* name, ContainerType kind) {
  Handler h = Handler::new_attached(ContainerID::new_root(name, kind), doc);
  return *h.get_if<H>();
}

TextDiff text_of(std::vector<TextDiff::Item> items) {
  TextDiff d;
  for (TextDiff::Item& item : items) d.push(std::move(item));
  return d;
}

TextDeltaValue chars(const char* s) {
  return TextDeltaValue(StringSlice::owned(s));
}

ListDiff list_of(size_t retain, std::vector<ValueOrHandler> values, size_t del) {
  ListDiff d;
  d.push_retain(retain);
  if (!values.empty()) {
    d.push_insert(delta::ListDeltaValue<ValueOrHandler>(std::span<const ValueOrHandler>(values)));
  }
  d.push_delete(del);
  return d;
}

MapDiff map_of(const char* key, std::optional<ValueOrHandler> value) {
  MapDiff d;
  d.updated.emplace(InternalString(key), ResolvedMapValue<ValueOrHandler>{std::move(value), {}});
  return d;
}

std::string error_text(const Result<void, QuomError>& r) {
  return r.ok() ? "ok" : to_string(r.error());
}

TEST(ApplyDiff, TextItemsBecomeRetainsInsertsAndDeletes) {
  delta::TextMeta bold{QuomMap{{"bold", QuomValue(true)}}};
  struct Case {
    const char* name;
    TextDiff diff;
    std::vector<TextDelta> want;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"deletion only", text_of({TextDiff::Item::deletion(3)}), {TextDelta::Delete{3}}});
  cases.push_back({"insertion only",
                   text_of({TextDiff::Item::replace(chars("ab"))}),
                   {TextDelta::Insert{"ab", std::nullopt}}});
  cases.push_back({"insert before delete",
                   text_of({TextDiff::Item::replace(chars("é"), bold, 2)}),
                   {TextDelta::Insert{"é", bold.map}, TextDelta::Delete{2}}});
  cases.push_back({"retains with and without styles",
                   text_of({TextDiff::Item::retain(2), TextDiff::Item::retain(1, bold)}),
                   {TextDelta::Retain{2, std::nullopt}, TextDelta::Retain{1, bold.map}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handler::text_diff_to_delta(c.diff), c.want);
  }

  QuomDoc doc;
  const TextHandler text = *doc.try_get_text("t");
  ASSERT_THAT(text.insert(0, "hello", PosType::kUnicode), IsOk());
  ContainerRemap remap;
  Ids reattached;
  ASSERT_THAT(
      handler::apply_diff(
          Handler(text),
          Diff(text_of({TextDiff::Item::retain(1), TextDiff::Item::replace(chars("EY"), {}, 3)})),
          remap, reattached),
      IsOk());
  EXPECT_EQ(text.to_string(), "hEYo");
}

TEST(ApplyDiff, MapEntriesAreWrittenEvenWhenEqualAndDeleted) {
  QuomDoc doc;
  const MapHandler map = *doc.try_get_map("m");
  ASSERT_THAT(map.insert("a", QuomValue("x")), IsOk());
  ASSERT_THAT(map.insert("b", QuomValue(1)), IsOk());
  ContainerRemap remap;
  Ids reattached;
  int64_t before = next_counter(doc);
  ASSERT_THAT(handler::apply_diff(Handler(map), Diff(map_of("a", ValueOrHandler(QuomValue("x")))),
                                  remap, reattached),
              IsOk());
  EXPECT_EQ(next_counter(doc), before + 1);
  before = next_counter(doc);
  ASSERT_THAT(handler::apply_diff(Handler(map), Diff(map_of("b", std::nullopt)), remap, reattached),
              IsOk());
  EXPECT_EQ(next_counter(doc), before + 1);
  EXPECT_EQ(map.get("a"), QuomValue("x"));
  EXPECT_EQ(map.get("b"), std::nullopt);
  EXPECT_TRUE(remap.empty());
}

TEST(ApplyDiff, ListReplaceDeletesThenInsertsAtThePosition) {
  QuomDoc doc;
  const ListHandler list = root<ListHandler>(doc, "l", ContainerType::List);
  for (const char* v : {"a", "b", "c", "d"})
    ASSERT_THAT(list.insert(list.len(), QuomValue(v)), IsOk());
  ContainerRemap remap;
  Ids reattached;
  // Keep a, delete b c, insert x y z, keep d, insert w: the position moves past the three.
  ListDiff d = list_of(1, {QuomValue("x"), QuomValue("y"), QuomValue("z")}, 2);
  d.push_retain(1);
  d.push_insert(delta::ListDeltaValue<ValueOrHandler>{ValueOrHandler(QuomValue("w"))});
  const int64_t before = next_counter(doc);
  ASSERT_THAT(handler::apply_diff(Handler(list), Diff(std::move(d)), remap, reattached), IsOk());
  EXPECT_EQ(next_counter(doc), before + 6);
  std::vector<QuomValue> got;
  for (size_t i = 0; i < list.len(); ++i) got.push_back(*list.get(i));
  EXPECT_EQ(got, (std::vector<QuomValue>{QuomValue("a"), QuomValue("x"), QuomValue("y"),
                                         QuomValue("z"), QuomValue("d"), QuomValue("w")}));
}

TEST(ApplyDiff, AListChildComesBackAsANewChildThatLaterDiffsReach) {
  QuomDoc doc;
  const ListHandler list = root<ListHandler>(doc, "l", ContainerType::List);
  const ContainerID old_text = ContainerID::new_normal({9, 4}, ContainerType::Text);
  const ContainerID old_map = ContainerID::new_normal({9, 5}, ContainerType::Map);
  ContainerRemap remap;
  Ids reattached;
  // One child as a Container value, one as a handle.
  const Handler map_handle = Handler::new_attached(old_map, doc);
  ASSERT_THAT(
      handler::apply_diff(Handler(list), Diff(list_of(0, {QuomValue(old_text), map_handle}, 0)),
                          remap, reattached),
      IsOk());
  ASSERT_EQ(list.len(), 2u);
  ASSERT_EQ(remap.size(), 2u);
  EXPECT_EQ(*list.get(0), QuomValue(remap.at(old_text)));
  EXPECT_EQ(*list.get(1), QuomValue(remap.at(old_map)));
  EXPECT_EQ(remap.at(old_text).container_type(), ContainerType::Text);
  EXPECT_EQ(remap.at(old_map).container_type(), ContainerType::Map);
  EXPECT_TRUE(reattached.empty());

  // The old text's diff, applied to the id it maps to, reaches the new child.
  std::optional<Handler> child = doc.get_handler(remap.at(old_text));
  ASSERT_TRUE(child.has_value());
  ASSERT_THAT(handler::apply_diff(*child, Diff(text_of({TextDiff::Item::replace(chars("hi"))})),
                                  remap, reattached),
              IsOk());
  std::optional<ValueOrHandler> entry = list.get_(0);
  ASSERT_TRUE(entry.has_value() && entry->is_handler());
  EXPECT_EQ(entry->as_handler()->get_if<TextHandler>()->to_string(), "hi");
}

TEST(ApplyDiff, MergeableMapChildrenAreReDerived) {
  QuomDoc doc;
  const MapHandler map = *doc.try_get_map("m");
  const ContainerID other_parent = ContainerID::new_root("other", ContainerType::Map);

  // A child of this very map: the same id, the marker written, no table entry.
  {
    const ContainerID c = ContainerID::new_mergeable(map.id(), "k", ContainerType::Text);
    ContainerRemap remap;
    Ids reattached;
    const int64_t before = next_counter(doc);
    ASSERT_THAT(handler::apply_diff(Handler(map), Diff(map_of("k", ValueOrHandler(QuomValue(c)))),
                                    remap, reattached),
                IsOk());
    EXPECT_EQ(next_counter(doc), before + 1);
    EXPECT_EQ(map.get("k"), QuomValue(c));
    EXPECT_EQ(reattached, Ids{c});
    EXPECT_TRUE(remap.empty());
  }
  // A child derived from another map: re-derived under this one and recorded.
  {
    const ContainerID c = ContainerID::new_mergeable(other_parent, "k2", ContainerType::List);
    const ContainerID derived = ContainerID::new_mergeable(map.id(), "k2", ContainerType::List);
    ContainerRemap remap;
    Ids reattached;
    ASSERT_THAT(handler::apply_map_container_diff_value(map, "k2", c, remap, reattached), IsOk());
    EXPECT_EQ(map.get("k2"), QuomValue(derived));
    EXPECT_EQ(reattached, Ids{derived});
    EXPECT_EQ(remap, (ContainerRemap{{c, derived}}));
  }
  // A detached map derives from {18446744073709551615, 0, Map}.
  {
    const MapHandler local = MapHandler::new_detached();
    const ContainerID detached_parent =
        ContainerID::new_normal({std::numeric_limits<uint64_t>::max(), 0}, ContainerType::Map);
    const ContainerID c = ContainerID::new_mergeable(other_parent, "k", ContainerType::Map);
    const ContainerID derived =
        ContainerID::new_mergeable(detached_parent, "k", ContainerType::Map);
    ContainerRemap remap;
    Ids reattached;
    ASSERT_THAT(handler::apply_map_container_diff_value(local, "k", c, remap, reattached), IsOk());
    EXPECT_EQ(local.get("k"), mergeable_marker(detached_parent, "k", ContainerType::Map));
    EXPECT_EQ(reattached, Ids{derived});
    EXPECT_EQ(remap, (ContainerRemap{{c, derived}}));
  }
}

TEST(ApplyDiff, OtherMapChildrenAreCreatedNewAndRecorded) {
  QuomDoc doc;
  const MapHandler map = *doc.try_get_map("m");
  const ContainerID old = ContainerID::new_normal({9, 4}, ContainerType::MovableList);
  ContainerRemap remap;
  Ids reattached;
  ASSERT_THAT(handler::apply_diff(Handler(map), Diff(map_of("c", ValueOrHandler(QuomValue(old)))),
                                  remap, reattached),
              IsOk());
  ASSERT_TRUE(remap.contains(old));
  EXPECT_EQ(map.get("c"), QuomValue(remap.at(old)));
  EXPECT_EQ(remap.at(old).container_type(), ContainerType::MovableList);
  EXPECT_TRUE(reattached.empty());

  // Detached: the fresh child handle itself is stored; the table names its detached id.
  const MapHandler local = MapHandler::new_detached();
  ContainerRemap local_remap;
  ASSERT_THAT(handler::apply_map_container_diff_value(local, "c", old, local_remap, reattached),
              IsOk());
  std::optional<ValueOrHandler> stored = local.get_("c");
  ASSERT_TRUE(stored.has_value() && stored->is_handler());
  EXPECT_FALSE(stored->as_handler()->is_attached());
  EXPECT_EQ(local_remap, (ContainerRemap{{old, stored->as_handler()->id()}}));

  // An unknown kind that is not mergeable cannot be created.
  const ContainerID unknown = ContainerID::new_normal({9, 6}, ContainerType::Unknown(7));
  const int64_t before = next_counter(doc);
  EXPECT_EQ(
      error_text(handler::apply_diff(
          Handler(map), Diff(map_of("u", ValueOrHandler(QuomValue(unknown)))), remap, reattached)),
      "Invalid argument (Cannot create a container of type Unknown(7): the type is unknown "
      "to this version of Quom)");
  EXPECT_EQ(next_counter(doc), before);
  EXPECT_EQ(map.get("u"), std::nullopt);
}

TEST(ApplyDiff, EachHandleKindRefusesOtherDiffKinds) {
  QuomDoc doc;
  const Diff map_diff = Diff(map_of("k", ValueOrHandler(QuomValue(1))));
  const Diff text_diff = Diff(text_of({TextDiff::Item::replace(chars("x"))}));
  struct Case {
    const char* name;
    Handler handle;
    const Diff* diff;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"text", Handler(*doc.try_get_text("t")), &map_diff,
       "Decode error: (Invalid diff type for text container)"},
      {"map", Handler(*doc.try_get_map("m")), &text_diff,
       "Decode error: (Invalid diff type for map container)"},
      {"list", Handler::new_attached(ContainerID::new_root("l", ContainerType::List), doc),
       &text_diff, "Decode error: (Invalid diff type for list container)"},
      {"movable list", Handler(*doc.try_get_movable_list("ml")), &map_diff,
       "Decode error: (Invalid diff type for movable list container)"},
      {"tree", Handler::new_attached(ContainerID::new_root("tr", ContainerType::Tree), doc),
       &text_diff, "Decode error: (Invalid diff type for tree container)"},
  };
  ContainerRemap remap;
  Ids reattached;
  const int64_t before = next_counter(doc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(handler::apply_diff(c.handle, *c.diff, remap, reattached)), c.want);
  }
  // An unknown kind takes anything and does nothing.
  const Handler unknown =
      Handler::new_attached(ContainerID::new_root("u", ContainerType::Unknown(7)), doc);
  EXPECT_THAT(handler::apply_diff(unknown, map_diff, remap, reattached), IsOk());
  EXPECT_THAT(handler::apply_diff(unknown, text_diff, remap, reattached), IsOk());
  EXPECT_EQ(next_counter(doc), before);
  EXPECT_TRUE(remap.empty());
}

TEST(ApplyDiffDeathTest, ADetachedListHandleStops) {
  ContainerRemap remap;
  Ids reattached;
  EXPECT_DEATH((void)handler::apply_diff(Handler(ListHandler::new_detached()),
                                         Diff(list_of(0, {QuomValue(1)}, 0)), remap, reattached),
               "not implemented");
}

TEST(ApplyDiff, RemapTreeIdFollowsMetaMapChains) {
  const TreeID node{7, 3};
  const ContainerID meta = ContainerID::new_normal({7, 3}, ContainerType::Map);
  const ContainerID mid = ContainerID::new_normal({8, 1}, ContainerType::Map);
  const ContainerID last = ContainerID::new_normal({9, 2}, ContainerType::Map);
  struct Case {
    const char* name;
    ContainerRemap remap;
    TreeID want;
  };
  const std::vector<Case> cases = {
      {"empty table", {}, node},
      {"no entry", {{mid, last}}, node},
      {"one step", {{meta, mid}}, TreeID{8, 1}},
      {"a chain", {{meta, mid}, {mid, last}}, TreeID{9, 2}},
      // A cycle stops after as many steps as the table has entries.
      {"a cycle", {{meta, mid}, {mid, meta}}, node},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TreeID id = node;
    handler::remap_tree_id(id, c.remap);
    EXPECT_EQ(id, c.want);
  }
}

TEST(ApplyDiff, RecordingSkipsEqualIdsAndExtendsChains) {
  const ContainerID a = ContainerID::new_normal({1, 1}, ContainerType::Text);
  const ContainerID b = ContainerID::new_normal({1, 2}, ContainerType::Text);
  const ContainerID c = ContainerID::new_normal({1, 3}, ContainerType::Text);
  ContainerRemap remap;
  handler::record_recreated_child(a, a, remap);
  EXPECT_TRUE(remap.empty());
  handler::record_recreated_child(a, b, remap);
  // a lives as b: a copy of a made again replaces b, and a step that names b finds it too.
  handler::record_recreated_child(a, c, remap);
  EXPECT_EQ(remap, (ContainerRemap{{a, b}, {b, c}}));
  handler::record_recreated_child(a, c, remap);
  EXPECT_EQ(remap, (ContainerRemap{{a, b}, {b, c}}));
  // Unknown kinds compare by their code.
  const ContainerID u7 = ContainerID::new_root("u", ContainerType::Unknown(7));
  const ContainerID u8 = ContainerID::new_root("u", ContainerType::Unknown(8));
  handler::record_recreated_child(u7, u7, remap);
  handler::record_recreated_child(u7, u8, remap);
  EXPECT_EQ(remap.size(), 3u);
}

}  // namespace apply_diff_test_local
}  // namespace
}  // namespace quom
