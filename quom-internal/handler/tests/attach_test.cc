#include "quom-internal/handler/attach.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {
namespace attach_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using richtext::PosType;

// The open transaction of `doc`, auto-commit started.
TxnSlotGuard open_txn(const QuomDoc& doc) {
  doc.start_auto_commit();
  return doc.inner()->txn->lock();
}

// Creates a child of `child`'s content under `key` of the root map "m", storing the new id with a
// raw map op, as a map's child-creating form does.
Result<Handler, QuomError> insert_child(Transaction& txn, const MapHandler& map,
                                        const std::string& key, const Handler& child,
                                        std::vector<ContainerID>* stored = nullptr) {
  return handler::insert_child_with_txn(txn, map.attached(), "inner_state", child,
                                        [&](const ContainerID& id) -> Result<void, QuomError> {
                                          if (stored != nullptr) stored->push_back(id);
                                          const BasicHandler& a = *map.attached();
                                          const InternalString k(key);
                                          return txn.apply_local_op(
                                              a.idx, MapSet{k, QuomValue(id)},
                                              EventHint::Map{k, QuomValue(id)}, a.doc);
                                        });
}

TEST(HandlerAttach, ADetachedTextBecomesANewChildWithItsContent) {
  QuomDoc doc;
  const MapHandler map = *doc.try_get_map("m");
  const TextHandler local = TextHandler::new_detached();
  ASSERT_THAT(local.insert(0, "hello", PosType::kUnicode), IsOk());
  auto slot = open_txn(doc);
  Transaction& txn = **slot;
  const int64_t counter = txn.next_counter;
  std::vector<ContainerID> stored;
  Result<Handler, QuomError> child = insert_child(txn, map, "a", Handler(local), &stored);
  ASSERT_THAT(child, IsOk());
  // The id carries the transaction's peer and the counter of the op that stores it.
  const ContainerID expected =
      ContainerID::new_normal(ID{txn.peer, static_cast<Counter>(counter)}, ContainerType::Text);
  EXPECT_EQ(stored, std::vector<ContainerID>{expected});
  EXPECT_EQ(child.value().id(), expected);
  ASSERT_TRUE(child.value().is_attached());
  EXPECT_EQ(child.value().get_value(), QuomValue("hello"));
  EXPECT_EQ(txn.next_counter, counter + 1 + 5);  // the map op, then five characters
  // The source stays detached with its own copy; a second attach is an independent container.
  EXPECT_FALSE(local.is_attached());
  ASSERT_THAT(local.insert(5, "!", PosType::kUnicode), IsOk());
  Result<Handler, QuomError> again = insert_child(txn, map, "b", Handler(local));
  ASSERT_THAT(again, IsOk());
  EXPECT_NE(again.value().id(), child.value().id());
  EXPECT_EQ(again.value().get_value(), QuomValue("hello!"));
  EXPECT_EQ(child.value().get_value(), QuomValue("hello"));
  const QuomValue m = map.get_value();
  EXPECT_EQ(m, QuomValue(QuomMap{{"a", QuomValue(child.value().id())},
                                 {"b", QuomValue(again.value().id())}}));
}

TEST(HandlerAttach, AnAttachedSourceIsCopiedAndLeftAsItIs) {
  QuomDoc doc;
  const MapHandler map = *doc.try_get_map("m");
  const TextHandler source = *doc.try_get_text("t");
  ASSERT_THAT(source.insert(0, "abc", PosType::kUnicode), IsOk());
  auto slot = doc.inner()->txn->lock();
  Result<Handler, QuomError> copy = insert_child(**slot, map, "c", Handler(source));
  ASSERT_THAT(copy, IsOk());
  EXPECT_NE(copy.value().id(), source.id());
  EXPECT_EQ(copy.value().get_value(), QuomValue("abc"));
  ASSERT_THAT(
      copy.value().get_if<TextHandler>()->insert_with_txn(**slot, 0, "x", PosType::kUnicode),
      IsOk());
  EXPECT_EQ(source.to_string(), "abc");
}

TEST(HandlerAttach, RefusalsComeBeforeAnyOp) {
  QuomDoc doc;
  QuomDoc other;
  const MapHandler map = *doc.try_get_map("m");
  const Handler detached_map = Handler::new_unattached(ContainerType::Map).value();
  auto slot = open_txn(doc);
  Transaction& txn = **slot;
  const int64_t counter = txn.next_counter;
  std::vector<ContainerID> stored;
  struct Case {
    std::string name;
    const MapHandler* parent;
    Handler child;
    QuomError error;
  };
  const std::vector<Case> cases = {
      {"detached parent", detached_map.get_if<MapHandler>(), Handler(TextHandler::new_detached()),
       QuomError(QuomError::MisuseDetachedContainer{"inner_state"})},
      {"child of another document", &map, Handler(*other.try_get_text("t")),
       QuomError(QuomError::ArgErr{"Cannot insert a container attached to another QuomDoc"})},
      {"unknown kind", &map,
       Handler::new_attached(ContainerID::new_root("u", ContainerType::Unknown(9)), doc),
       handler::unknown_container_creation_err(ContainerType::Unknown(9))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(insert_child(txn, *c.parent, "k", c.child, &stored), IsErr(c.error));
  }
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(txn.next_counter, counter);
  EXPECT_EQ(map.get_value(), QuomValue(QuomMap{}));
}

TEST(HandlerAttach, EveryKindAttachesToItsTarget) {
  QuomDoc doc;
  const MapHandler map = *doc.try_get_map("m");
  auto slot = open_txn(doc);
  for (ContainerType kind : {ContainerType::Text, ContainerType::Map, ContainerType::List,
                             ContainerType::MovableList, ContainerType::Tree}) {
    SCOPED_TRACE(to_string(kind));
    Result<Handler, QuomError> child =
        insert_child(**slot, map, to_string(kind), Handler::new_unattached(kind).value());
    ASSERT_THAT(child, IsOk());
    EXPECT_EQ(child.value().kind(), kind);
    EXPECT_TRUE(child.value().is_attached());
    EXPECT_EQ(child.value().get_value(), kind.default_value());
  }
  // An unknown handle gives the target's handle in its own document, copying nothing.
  const Handler unknown =
      Handler::new_attached(ContainerID::new_root("u", ContainerType::Unknown(9)), doc);
  const ContainerID target = ContainerID::new_normal(ID{3, 4}, ContainerType::Unknown(9));
  Result<Handler, QuomError> same = unknown.attach(**slot, *map.attached(), target);
  ASSERT_THAT(same, IsOk());
  EXPECT_EQ(same.value().id(), target);
  EXPECT_TRUE(same.value().doc() == doc);
}

TEST(HandlerAttachDeathTest, ATargetOfAnotherKindStopsTheProcess) {
  QuomDoc doc;
  const MapHandler map = *doc.try_get_map("m");
  auto slot = open_txn(doc);
  const TextHandler text = TextHandler::new_detached();
  const ContainerID wrong = ContainerID::new_normal(ID{1, 0}, ContainerType::Map);
  EXPECT_DEATH((void)text.attach(**slot, *map.attached(), wrong), "attach of a Text handle");
}

TEST(HandlerModel, DetachedValuesToHandlerAndDebugForms) {
  QuomDoc doc;
  Handler map = Handler::new_unattached(ContainerType::Map).value();
  Handler list = Handler::new_unattached(ContainerType::List).value();
  const Handler child = Handler::new_unattached(ContainerType::Text).value();
  map.get_if<MapHandler>()->inner.detached()->lock()->entries.emplace("x", QuomValue(int64_t{1}));
  map.get_if<MapHandler>()->inner.detached()->lock()->entries.emplace("c", child);
  list.get_if<ListHandler>()->inner.detached()->lock()->elems = {QuomValue("a"), child};
  const QuomValue child_id(detached_container_id(ContainerType::Text));
  EXPECT_EQ(map.get_value(), QuomValue(QuomMap{{"x", QuomValue(int64_t{1})}, {"c", child_id}}));
  EXPECT_EQ(list.get_value(), QuomValue(QuomList{QuomValue("a"), child_id}));
  EXPECT_EQ(Handler::new_unattached(ContainerType::Tree).value().get_value(),
            QuomValue(QuomList{}));

  // to_handler shares the body: an edit through one is seen through the other.
  const TextHandler text = TextHandler::new_detached();
  const Handler shared = text.to_handler();
  ASSERT_THAT(shared.get_if<TextHandler>()->insert(0, "hi", PosType::kUnicode), IsOk());
  EXPECT_EQ(text.get_value(), QuomValue("hi"));
  EXPECT_EQ(shared, Handler(text));
  const TextHandler attached = *doc.try_get_text("t");
  EXPECT_EQ(attached.to_handler().id(), attached.id());

  EXPECT_EQ(debug_string(Handler(text), true), "Text(\n    TextHandler(Unattached),\n)");
  EXPECT_EQ(debug_string(Handler(*doc.try_get_map("m")), true),
            "Map(\n    MapHandler cid:root-m:Map,\n)");
  EXPECT_EQ(debug_string(Handler::new_unattached(ContainerType::MovableList).value()),
            "MovableList(MovableListHandler cid:0@18446744073709551615:MovableList)");
  EXPECT_EQ(debug_string(Handler::new_unattached(ContainerType::Tree).value()),
            "Tree(TreeHandler Detached)");
  EXPECT_EQ(debug_string(ValueOrHandler(QuomValue(int64_t{1}))), "Value(I64(1))");
  const ValueOrHandler entry(Handler(*doc.try_get_map("m")));
  EXPECT_EQ(debug_string(entry), "Handler(Map(MapHandler cid:root-m:Map))");
  EXPECT_EQ(debug_string(entry, true),
            "Handler(\n    Map(\n        MapHandler cid:root-m:Map,\n    ),\n)");
}

}  // namespace attach_test_local
}  // namespace
}  // namespace quom
