#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-common/mergeable.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/tests/handler_test_util.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {
namespace map_handler_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::misuse;
using ::quom::testing::open_txn;

const QuomError kContainerValueErr = QuomError::ArgErr{
    "Cannot use a QuomValue::Container as a regular value. To create a child container, use "
    "insert_container/set_container, or ensure_mergeable_* on maps for mergeable children"};
const QuomError kCycleErr = QuomError::ArgErr{"A detached container cannot contain itself"};

QuomValue nested_container_value() {
  return QuomValue(QuomMap{
      {"x", QuomValue(QuomList{QuomValue(ContainerID::new_root("t", ContainerType::Text))})}});
}

TEST(MapHandler, EqualValuesAreSkippedAndOtherWritesRecordOneOpEach) {
  QuomDoc doc;
  const MapHandler map = *doc.try_get_map("m");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    QuomValue stored;
    QuomValue written;
  };
  const std::vector<Case> cases = {
      {"same string", QuomValue("a"), QuomValue("a")},
      {"0.0 over -0.0", QuomValue(-0.0), QuomValue(0.0)},
      {"NaN over NaN", QuomValue(nan), QuomValue(nan)},
      {"equal lists", QuomValue(QuomList{QuomValue(1), QuomValue("x")}),
       QuomValue(QuomList{QuomValue(1), QuomValue("x")})},
  };
  int64_t start = 0;
  {
    auto slot = open_txn(doc);
    Transaction& txn = **slot;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const int64_t before = txn.next_counter;
      ASSERT_THAT(map.insert_with_txn(txn, c.name, c.stored), IsOk());
      ASSERT_THAT(map.insert_with_txn(txn, c.name, c.written), IsOk());
      EXPECT_EQ(txn.next_counter, before + 1);
    }
    // A different value is written; a delete is recorded whether or not the key is set.
    const int64_t before = txn.next_counter;
    ASSERT_THAT(map.insert_with_txn(txn, "same string", QuomValue("b")), IsOk());
    ASSERT_THAT(map.delete_with_txn(txn, "never set"), IsOk());
    ASSERT_THAT(map.delete_with_txn(txn, "never set"), IsOk());
    EXPECT_EQ(txn.next_counter, before + 3);
    start = txn.next_counter;
  }
  EXPECT_EQ(map.get("same string"), QuomValue("b"));
  EXPECT_EQ(map.get("never set"), std::nullopt);
  // insert_without_skipping of the stored value records an op each time; insert does not.
  ASSERT_THAT(map.insert_without_skipping("same string", QuomValue("b")), IsOk());
  ASSERT_THAT(map.insert_without_skipping("same string", QuomValue("b")), IsOk());
  ASSERT_THAT(map.insert("same string", QuomValue("b")), IsOk());
  auto slot = open_txn(doc);
  EXPECT_EQ((*slot)->next_counter, start + 2);
}

TEST(MapHandler, DetachedMapsEditTheirLocalEntries) {
  const MapHandler map = MapHandler::new_detached();
  EXPECT_EQ(map.id(), ContainerID::new_normal(ID{18446744073709551615ull, 0}, ContainerType::Map));
  ASSERT_THAT(map.insert("b", QuomValue(2)), IsOk());
  ASSERT_THAT(map.insert("a", QuomValue(1)), IsOk());
  ASSERT_THAT(map.delete_("never set"), IsOk());
  std::vector<std::string> keys;
  map.for_each([&](const std::string& k, const ValueOrHandler&) { keys.push_back(k); });
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
  // The equal-value read comes before the detached check; any other write is refused.
  QuomDoc doc;
  auto slot = open_txn(doc);
  EXPECT_THAT(map.insert_with_txn(**slot, "a", QuomValue(1)), IsOk());
  EXPECT_THAT(map.insert_with_txn(**slot, "a", QuomValue(3)), IsErr(misuse("inner_state")));
  EXPECT_THAT(map.delete_with_txn(**slot, "a"), IsErr(misuse("inner_state")));
  EXPECT_THAT(map.insert_container_with_txn(**slot, "c", MapHandler::new_detached()),
              IsErr(misuse("inner_state")));
  EXPECT_EQ(map.get_value(), QuomValue(QuomMap{{"a", QuomValue(1)}, {"b", QuomValue(2)}}));
}

TEST(MapHandler, AValueHoldingAContainerIsRefusedAndChangesNothing) {
  QuomDoc doc;
  const MapHandler attached = *doc.try_get_map("m");
  const MapHandler detached = MapHandler::new_detached();
  for (const MapHandler& map : {attached, detached}) {
    ASSERT_THAT(map.insert("k", QuomValue(1)), IsOk());
    EXPECT_THAT(map.insert("k", nested_container_value()), IsErr(kContainerValueErr));
    EXPECT_THAT(map.insert_without_skipping("k", nested_container_value()),
                IsErr(kContainerValueErr));
    EXPECT_EQ(map.get_value(), QuomValue(QuomMap{{"k", QuomValue(1)}}));
  }
}

TEST(MapHandler, AMergeableMarkerReadsAsTheChildItStandsFor) {
  QuomDoc doc;
  const MapHandler map = *doc.try_get_map("m");
  ASSERT_THAT(map.insert("doc", mergeable_marker(map.id(), "doc", ContainerType::Text)), IsOk());
  // A marker made for another key is a plain binary value here.
  const QuomValue other = mergeable_marker(map.id(), "other", ContainerType::Text);
  ASSERT_THAT(map.insert("misplaced", other), IsOk());
  const ContainerID child = ContainerID::new_mergeable(map.id(), "doc", ContainerType::Text);
  EXPECT_EQ(map.get("doc"), QuomValue(child));
  const std::optional<ValueOrHandler> h = map.get_("doc");
  ASSERT_TRUE(h && h->is_handler());
  EXPECT_EQ(h->as_handler()->id(), child);
  EXPECT_TRUE(h->as_handler()->doc() == doc);
  EXPECT_EQ(map.get("misplaced"), other);
  EXPECT_FALSE(map.get_("misplaced")->is_handler());
}

TEST(MapHandler, EachChildInsertMakesANewContainer) {
  QuomDoc doc;
  const MapHandler map = *doc.try_get_map("m");
  auto slot = open_txn(doc);
  Transaction& txn = **slot;
  const int64_t c1 = txn.next_counter;
  Result<Handler, QuomError> first =
      map.insert_container_with_txn(txn, "k", MapHandler::new_detached());
  const int64_t c2 = txn.next_counter;
  Result<Handler, QuomError> second =
      map.insert_container_with_txn(txn, "k", MapHandler::new_detached());
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(first.value().id(),
            ContainerID::new_normal(ID{txn.peer, static_cast<Counter>(c1)}, ContainerType::Map));
  EXPECT_EQ(second.value().id(),
            ContainerID::new_normal(ID{txn.peer, static_cast<Counter>(c2)}, ContainerType::Map));
  EXPECT_EQ(map.get("k"), QuomValue(second.value().id()));
  // The first child is unreachable now: edits fail, reads still answer.
  const MapHandler& orphan = *first.value().get_if<MapHandler>();
  const Result<void, QuomError> edit = orphan.insert_with_txn(txn, "x", QuomValue(1));
  ASSERT_FALSE(edit.ok());
  EXPECT_TRUE(edit.error().is<QuomError::ContainerDeleted>()) << to_string(edit.error());
  EXPECT_EQ(orphan.get("x"), std::nullopt);
  EXPECT_EQ(orphan.get_value(), QuomValue(QuomMap{}));
}

TEST(MapHandler, ChildOverwrittenByAValueIsUnreachable) {
  QuomDoc doc;
  const MapHandler map = *doc.try_get_map("m");
  Result<Handler, QuomError> child = map.insert_container("c", MapHandler::new_detached());
  ASSERT_THAT(child, IsOk());
  const MapHandler& c = *child.value().get_if<MapHandler>();
  ASSERT_THAT(c.insert("x", QuomValue(1)), IsOk());
  ASSERT_THAT(map.insert("c", QuomValue(5)), IsOk());
  const Result<void, QuomError> edit = c.insert("y", QuomValue(2));
  ASSERT_FALSE(edit.ok());
  EXPECT_TRUE(edit.error().is<QuomError::ContainerDeleted>()) << to_string(edit.error());
  EXPECT_EQ(c.get("x"), QuomValue(1));
}

TEST(MapHandler, AttachCopiesDetachedAndAttachedSources) {
  QuomDoc doc;
  const MapHandler root = *doc.try_get_map("m");
  // A detached map holding a value and a detached child map, edited after it was stored.
  const MapHandler local = MapHandler::new_detached();
  ASSERT_THAT(local.insert("v", QuomValue(1)), IsOk());
  Result<Handler, QuomError> inner = local.insert_container("child", MapHandler::new_detached());
  ASSERT_THAT(inner, IsOk());
  EXPECT_FALSE(inner.value().is_attached());
  ASSERT_THAT(inner.value().get_if<MapHandler>()->insert("deep", QuomValue("x")), IsOk());

  Result<Handler, QuomError> a = root.insert_container("a", local);
  Result<Handler, QuomError> b = root.insert_container("b", local);
  ASSERT_THAT(a, IsOk());
  ASSERT_THAT(b, IsOk());
  EXPECT_NE(a.value().id(), b.value().id());
  const MapHandler& ma = *a.value().get_if<MapHandler>();
  const MapHandler& mb = *b.value().get_if<MapHandler>();
  EXPECT_EQ(ma.get("v"), QuomValue(1));
  const std::optional<ValueOrHandler> ca = ma.get_("child");
  const std::optional<ValueOrHandler> cb = mb.get_("child");
  ASSERT_TRUE(ca && ca->is_handler() && cb && cb->is_handler());
  EXPECT_TRUE(ca->as_handler()->is_attached());
  EXPECT_NE(ca->as_handler()->id(), cb->as_handler()->id());
  EXPECT_EQ(ca->as_handler()->get_value(), QuomValue(QuomMap{{"deep", QuomValue("x")}}));
  EXPECT_EQ(cb->as_handler()->get_value(), ca->as_handler()->get_value());
  // Independent: an edit of one copy leaves the other.
  ASSERT_THAT(ma.insert("v", QuomValue(2)), IsOk());
  EXPECT_EQ(mb.get("v"), QuomValue(1));
  // The detached source is unchanged.
  EXPECT_FALSE(local.inner.is_attached());
  EXPECT_EQ(local.get("v"), QuomValue(1));

  // An attached handle of the same document is copied; the source stays as it is.
  Result<Handler, QuomError> copy = root.insert_container("copy", Handler(ma));
  ASSERT_THAT(copy, IsOk());
  EXPECT_NE(copy.value().id(), ma.id());
  const MapHandler& mc = *copy.value().get_if<MapHandler>();
  EXPECT_EQ(mc.get("v"), QuomValue(2));
  const std::optional<ValueOrHandler> cc = mc.get_("child");
  ASSERT_TRUE(cc && cc->is_handler());
  EXPECT_NE(cc->as_handler()->id(), ca->as_handler()->id());
  EXPECT_EQ(cc->as_handler()->get_value(), QuomValue(QuomMap{{"deep", QuomValue("x")}}));
  EXPECT_EQ(root.get("a"), QuomValue(ma.id()));
}

TEST(MapHandler, ADetachedMapCannotContainItself) {
  const MapHandler m = MapHandler::new_detached();
  EXPECT_THAT(m.insert_container("self", m), IsErr(kCycleErr));
  const MapHandler child = MapHandler::new_detached();
  const ListHandler list = ListHandler::new_detached();
  ASSERT_THAT(m.insert_container("child", child), IsOk());
  ASSERT_THAT(child.insert_container("list", list), IsOk());
  // m -> child -> list -> m would close a cycle.
  EXPECT_THAT(list.insert_container(0, m), IsErr(kCycleErr));
  EXPECT_THAT(child.insert_container("back", m), IsErr(kCycleErr));
  EXPECT_EQ(list.len(), 0u);
  EXPECT_EQ(child.get_value(), QuomValue(QuomMap{{"list", QuomValue(list.id())}}));
  // A shared child under two keys is no cycle.
  ASSERT_THAT(m.insert_container("again", list), IsOk());
  EXPECT_EQ(m.get("again"), QuomValue(list.id()));
}

TEST(MapHandler, ForEachOverAnAttachedMap) {
  QuomDoc doc;
  const MapHandler map = *doc.try_get_map("m");
  int calls = 0;
  map.for_each([&](const std::string&, const ValueOrHandler&) { ++calls; });
  EXPECT_EQ(calls, 0);
  ASSERT_THAT(map.insert("a", QuomValue(1)), IsOk());
  Result<Handler, QuomError> child = map.insert_container("b", MapHandler::new_detached());
  ASSERT_THAT(child, IsOk());
  std::vector<std::string> seen;
  map.for_each([&](const std::string& k, const ValueOrHandler& v) {
    seen.push_back(k);
    if (k == "b") {
      ASSERT_TRUE(v.is_handler());
      EXPECT_EQ(*v.as_handler(), child.value());
    }
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

}  // namespace map_handler_test_local
}  // namespace
}  // namespace quom
