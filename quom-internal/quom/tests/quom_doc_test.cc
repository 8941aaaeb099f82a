#include "quom-internal/quom/quom_doc.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/diff_calc/diff_calculator.h"
#include "quom-internal/quom/tests/doc_test_util.h"

namespace quom {
namespace {
namespace quom_doc_test_local {

using ::quom::testing::IsOk;
using namespace ::quom::doc_test;

constexpr PeerID kPeer = 7;

ContainerID mergeable_child_of(std::string_view map, std::string_view key) {
  return ContainerID::new_mergeable(ContainerID::new_root(map, ContainerType::Map), key,
                                    ContainerType::Map);
}

std::string root_name(const ContainerID& id) {
  return std::string(std::get<ContainerID::Root>(id.variant).name.str());
}

TEST(QuomDoc, ANewDocumentIsEmptyWithDefaultSettings) {
  FixedPeerIds peers({kPeer});
  QuomDoc doc;
  EXPECT_EQ(doc.peer_id(), kPeer);
  EXPECT_TRUE(doc.oplog_vv().empty());
  EXPECT_FALSE(doc.auto_commit());
  EXPECT_FALSE(doc.is_detached());
  EXPECT_FALSE(doc.inner()->txn->lock()->has_value());
  EXPECT_EQ(doc.inner()->diff_calculator->lock()->container_count(), 0u);
  EXPECT_TRUE(doc.inner()->state->lock()->frontiers.empty());
  EXPECT_FALSE(doc.inner()->state->lock()->in_transaction);

  const Configure& config = doc.config();
  EXPECT_EQ(*config.text_style_config->read(), StyleConfigMap::default_rich_text_config());
  EXPECT_FALSE(config.record_timestamp->load());
  EXPECT_EQ(config.merge_interval->load(), 1000);
  EXPECT_FALSE(config.detached_editing->load());
  EXPECT_EQ(config.decoded_value_cache_limit->load(), 2048u);
  EXPECT_TRUE(config.deleted_root_containers->lock()->empty());

  // The state and the op log read the document's own cells.
  config.merge_interval->store(5);
  EXPECT_EQ(doc.inner()->oplog->lock()->configure().merge_interval->load(), 5);
  EXPECT_EQ(doc.inner()->state->lock()->config.merge_interval->load(), 5);
  EXPECT_EQ(doc.inner()->state->lock()->peer, doc.inner()->peer);
}

TEST(QuomDoc, PeerIdsAreRandomUnlessFixed) {
  QuomDoc a;
  QuomDoc b;
  EXPECT_NE(a.peer_id(), b.peer_id());
}

TEST(QuomDoc, RootsExistOnceAskedFor) {
  QuomDoc doc;
  const ContainerID body = ContainerID::new_root("body", ContainerType::Text);
  EXPECT_TRUE(doc.has_container(body));
  EXPECT_TRUE(doc.has_container(ContainerID::new_root("any", ContainerType::Tree)));
  EXPECT_FALSE(doc.inner()->state->lock()->store.contains_id(body));

  std::optional<TextHandler> text = doc.try_get_text("body");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->attached()->id, body);
  EXPECT_EQ(text->attached()->doc, doc);
  EXPECT_EQ(doc.inner()->arena.id_to_idx(body), text->attached()->idx);
  {
    auto state = doc.inner()->state->lock();
    EXPECT_TRUE(state->store.contains_id(body));
    EXPECT_EQ(state->store.get_or_create_imm(text->attached()->idx).get_value(), QuomValue(""));
  }
  // Asking again gives the same container.
  EXPECT_EQ(*doc.try_get_text("body"), *text);
  EXPECT_TRUE(doc.try_get_map("settings").has_value());
  EXPECT_TRUE(doc.try_get_movable_list("slides").has_value());
}

TEST(QuomDoc, AMergeableChildNobodyCreatedIsAbsent) {
  QuomDoc doc;
  const ContainerID child = mergeable_child_of("m", "k");
  EXPECT_FALSE(doc.has_container(child));
  EXPECT_FALSE(doc.try_get_map(root_name(child)).has_value());
  EXPECT_FALSE(doc.get_handler(child).has_value());
  // A name that only starts like one is a plain root.
  EXPECT_TRUE(doc.try_get_map("\xF0\x9F\xA4\x9D:not a payload").has_value());
}

TEST(QuomDoc, HandlersTakeTheKindOfTheirId) {
  QuomDoc doc;
  struct Case {
    ContainerType kind;
    size_t variant;
  };
  const std::vector<Case> cases = {
      {ContainerType::Text, 0},        {ContainerType::Map, 1},  {ContainerType::List, 2},
      {ContainerType::MovableList, 3}, {ContainerType::Tree, 4}, {ContainerType::Unknown(7), 5},
  };
  for (const Case& c : cases) {
    const ContainerID id = ContainerID::new_root("r", c.kind);
    std::optional<Handler> h = doc.get_handler(id);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->variant.index(), c.variant);
    EXPECT_EQ(h->kind(), c.kind);
    EXPECT_EQ(h->id(), id);
    EXPECT_EQ(h->idx(), *doc.inner()->arena.id_to_idx(id));
    EXPECT_EQ(h->doc(), doc);
    EXPECT_EQ(Handler::new_attached(id, doc), *h);
  }
  // A normal id that nothing created has no handle.
  EXPECT_FALSE(doc.get_handler(ContainerID::new_normal(ID{1, 0}, ContainerType::Map)).has_value());
}

TEST(QuomDoc, HandlesKeepTheDocumentAlive) {
  std::optional<QuomDoc> doc{QuomDoc()};
  std::weak_ptr<QuomDocInner> weak = doc->inner();
  std::optional<MapHandler> map = doc->try_get_map("m");
  doc.reset();
  EXPECT_FALSE(weak.expired());
  map.reset();
  // The state's back reference is weak: nothing else holds the record.
  EXPECT_TRUE(weak.expired());
}

TEST(QuomDoc, SetConfigCopiesValuesNotCells) {
  QuomDoc source;
  StyleConfigMap rules;
  rules.insert(InternalString("color"), StyleConfig{StyleExpand::kBoth});
  rules.set_default(StyleConfig{StyleExpand::kBefore});
  *source.config().text_style_config->write() = rules;
  source.config().record_timestamp->store(true);
  source.config().merge_interval->store(10);
  source.config().detached_editing->store(true);
  source.config().decoded_value_cache_limit->store(16);
  source.config().deleted_root_containers->lock()->insert(
      ContainerID::new_root("gone", ContainerType::Map));

  QuomDoc doc;
  doc.set_config(source.config());
  const Configure& config = doc.config();
  EXPECT_EQ(*config.text_style_config->read(), rules);
  EXPECT_TRUE(config.record_timestamp->load());
  EXPECT_EQ(config.merge_interval->load(), 10);
  EXPECT_TRUE(config.detached_editing->load());
  EXPECT_EQ(config.decoded_value_cache_limit->load(), 16u);
  EXPECT_TRUE(config.deleted_root_containers->lock()->empty());

  source.config().merge_interval->store(20);
  source.config().text_style_config->write()->insert(InternalString("size"), StyleConfig{});
  EXPECT_EQ(config.merge_interval->load(), 10);
  EXPECT_EQ(*config.text_style_config->read(), rules);
}

TEST(QuomDoc, ConfigTextStyleKeepsTheDefaultRule) {
  QuomDoc doc;
  doc.config().text_style_config->write()->set_default(StyleConfig{StyleExpand::kAfter});
  StyleConfigMap office;
  office.insert(InternalString("link"), StyleConfig{StyleExpand::kBoth});
  office.set_default(StyleConfig{StyleExpand::kNone});
  doc.config_text_style(office);

  StyleConfigMap want = office;
  want.set_default(StyleConfig{StyleExpand::kAfter});
  EXPECT_EQ(*doc.config().text_style_config->read(), want);
}

TEST(QuomDoc, SetDecodedValueCacheLimitStoresTheLimitAndTrims) {
  QuomDoc from;
  const ContainerIdx from_map = root(from, "m", ContainerType::Map);
  Transaction txn = open_txn(from);
  ASSERT_THAT(
      txn.apply_local_op(from_map, map_set("k", QuomValue(1)), map_hint("k", QuomValue(1)), from),
      IsOk());
  kv::SharedBytes stored;
  {
    auto state = from.inner()->state->lock();
    ASSERT_THAT(state->store.inner().flush(), IsOk());
    stored = state->store.inner().kv().export_all();
  }

  QuomDoc doc;
  const ContainerIdx map = root(doc, "m", ContainerType::Map);
  {
    auto state = doc.inner()->state->lock();
    ASSERT_THAT(state->store.inner().decode(stored), IsOk());
    EXPECT_EQ(state->store.map_get(map, "k"), QuomValue(1));
    EXPECT_EQ(state->store.inner().value_cache_queue().size(), 1u);
  }
  doc.set_decoded_value_cache_limit(0);
  EXPECT_EQ(doc.config().decoded_value_cache_limit->load(), 0u);
  EXPECT_TRUE(doc.inner()->state->lock()->store.inner().value_cache_queue().empty());
}

TEST(QuomDoc, OplogVvCountsReceivedAndLocalOps) {
  FixedPeerIds peers({kPeer});
  QuomDoc doc;
  const VersionVector empty = doc.oplog_vv();
  EXPECT_EQ(doc.oplog_vv(), empty);
  receive(doc, received_change(doc, 3, 0, 0, 4));
  EXPECT_EQ(doc.oplog_vv(), (VersionVector{{3, 4}}));
  EXPECT_NE(doc.oplog_vv(), empty);
  // A local op counts before its commit.
  const ContainerIdx map = root(doc, "m", ContainerType::Map);
  Transaction txn = open_txn(doc);
  ASSERT_THAT(txn.apply_local_op(map, map_set("k", QuomValue(1)), map_hint("k", QuomValue(1)), doc),
              IsOk());
  EXPECT_EQ(doc.oplog_vv(), (VersionVector{{3, 4}, {kPeer, 1}}));
}

TEST(QuomDoc, RenewPeerIdTellsTheListeners) {
  FixedPeerIds peers({kPeer, kPeerIdMax, 42, 43});
  QuomDoc doc;
  // The new peer has history already: its counter is where its next op goes.
  receive(doc, received_change(doc, 42, 0, 0, 3));
  std::vector<ID> told;
  auto [subscription, activate] =
      doc.inner()->peer_id_change_subs.insert({}, [&told](const ID& id) {
        told.push_back(id);
        return true;
      });
  activate();

  doc.renew_peer_id();  // draws kPeerIdMax first, then 42
  EXPECT_EQ(doc.peer_id(), 42u);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], (ID{42, 3}));
  // The next transaction takes the new peer.
  EXPECT_EQ(open_txn(doc).peer, 42u);
}

TEST(QuomDocDeathTest, RenewingThePeerInsideATransactionStops) {
  EXPECT_DEATH(
      {
        QuomDoc doc;
        Transaction txn = open_txn(doc);
        doc.renew_peer_id();
      },
      "Cannot change peer id during transaction");
}

}  // namespace quom_doc_test_local
}  // namespace
}  // namespace quom
