// QuomDoc::fork: an independent copy of a document's history, state and settings.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/quom/tests/checkout_test_util.h"
#include "quom-internal/quom/tests/import_test_util.h"

namespace quom {
namespace {
namespace fork_test_local {

using ::quom::testing::IsOk;
using namespace ::quom::import_test;

TEST(Fork, PendingEditsAreCommittedFirstAndTheCopiesStayApart) {
  FixedPeerIds peers({41, 42});
  const QuomDoc source = replica();
  ASSERT_THAT(text(source).insert(0, "shared", PosType::kUnicode), IsOk());
  ASSERT_THAT(text(source).mark(0, 3, "bold", QuomValue(true)), IsOk());
  ASSERT_THAT(map(source).insert("k", QuomValue(1)), IsOk());
  ASSERT_THAT(mlist(source).insert(0, QuomValue("e")), IsOk());
  commit(source);
  // Pending in the open transaction.
  ASSERT_THAT(map(source).insert("pending", QuomValue(true)), IsOk());
  ASSERT_TRUE(in_transaction(source));
  // The op is in the causal graph already, but not yet stored as part of a change.
  auto stored_end = [&] {
    int64_t end = 0;
    for (const Change& c : stored_changes(source)) end = std::max<int64_t>(end, c.ctr_end());
    return end;
  };
  ASSERT_LT(stored_end(), source.oplog_vv().get(source.peer_id()));

  const QuomDoc fork = source.fork();
  EXPECT_EQ(stored_end(), source.oplog_vv().get(source.peer_id()));
  EXPECT_EQ(map(fork).get("pending"), QuomValue(true));
  EXPECT_EQ(fork.oplog_vv(), source.oplog_vv());
  EXPECT_EQ(read(fork), read(source));
  EXPECT_NE(fork.peer_id(), source.peer_id());
  EXPECT_FALSE(fork.is_detached());
  EXPECT_TRUE(fork.auto_commit());
  EXPECT_TRUE(fork.inner()->txn->lock()->has_value());

  ASSERT_THAT(text(fork).insert(6, " fork", PosType::kUnicode), IsOk());
  ASSERT_THAT(map(source).insert("k", QuomValue(2)), IsOk());
  commit(fork);
  commit(source);
  EXPECT_EQ(text(source).to_string(), "shared");
  EXPECT_EQ(text(fork).to_string(), "shared fork");
  EXPECT_EQ(map(fork).get("k"), QuomValue(1));
  EXPECT_EQ(map(source).get("k"), QuomValue(2));
  // The two still share their common history: each takes the other's work on top.
  sync_both(source, fork);
  EXPECT_EQ(read(source), read(fork));
}

TEST(Fork, SettingsAreCopiedAndStayTheForksOwn) {
  FixedPeerIds peers({43, 44});
  QuomDoc source;
  StyleConfigMap rules = StyleConfigMap::default_rich_text_config();
  rules.insert(InternalString("wide"), StyleConfig{StyleExpand::kBoth});
  source.config_text_style(rules);
  source.config().merge_interval->store(7);
  source.set_decoded_value_cache_limit(17);

  const QuomDoc fork = source.fork();
  EXPECT_EQ(*fork.config().text_style_config->read(), rules);
  EXPECT_EQ(fork.config().merge_interval->load(), 7);
  EXPECT_EQ(fork.config().decoded_value_cache_limit->load(), 17u);
  // Auto-commit stays off, as in the source.
  EXPECT_FALSE(fork.auto_commit());
  EXPECT_FALSE(fork.inner()->txn->lock()->has_value());

  source.config().merge_interval->store(99);
  EXPECT_EQ(fork.config().merge_interval->load(), 7);
  // The rule reached the fork's marks.
  ASSERT_THAT(text(fork).insert(0, "ab", PosType::kUnicode), IsOk());
  EXPECT_THAT(text(fork).mark(0, 1, "wide", QuomValue(true)), IsOk());
}

TEST(Fork, ADetachedSourceForksAtTheVersionItShows) {
  FixedPeerIds peers({45, 46});
  const QuomDoc source = replica();
  ASSERT_THAT(text(source).insert(0, "one", PosType::kUnicode), IsOk());
  ASSERT_THAT(map(source).insert("v", QuomValue(1)), IsOk());
  commit(source);
  const Frontiers v1 = oplog_frontiers(source);
  const VersionVector vv1 = source.oplog_vv();
  const Reading at_v1 = read(source);
  ASSERT_THAT(text(source).insert(3, " two", PosType::kUnicode), IsOk());
  ASSERT_THAT(map(source).insert("v", QuomValue(2)), IsOk());
  commit(source);
  const VersionVector latest = source.oplog_vv();
  ASSERT_THAT(checkout_test::checkout(source, v1), IsOk());
  ASSERT_TRUE(source.is_detached());

  const QuomDoc fork = source.fork();
  EXPECT_FALSE(fork.is_detached());
  EXPECT_EQ(read(fork), at_v1);
  EXPECT_EQ(fork.oplog_vv(), vv1);
  EXPECT_EQ(oplog_frontiers(fork), v1);
  EXPECT_TRUE(fork.auto_commit());
  EXPECT_TRUE(fork.inner()->txn->lock()->has_value());
  // The source is as it was: detached at v1 with its whole history.
  EXPECT_TRUE(source.is_detached());
  EXPECT_EQ(state_frontiers(source), v1);
  EXPECT_EQ(source.oplog_vv(), latest);
  // The fork is editable.
  ASSERT_THAT(text(fork).insert(3, "!", PosType::kUnicode), IsOk());
  commit(fork);
  EXPECT_EQ(text(fork).to_string(), "one!");
}

}  // namespace fork_test_local
}  // namespace
}  // namespace quom
