// A snapshot whose state disagrees with its own history: the state loads as it came, and the first
// checkout or import whose diff would move it is refused as a decode error before anything
// changes; a fork carries the doubt along. An honest snapshot is checked once and moves freely.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/tests/snapshot_test_util.h"
#include "quom-internal/quom/tests/checkout_test_util.h"
#include "quom-internal/quom/tests/import_test_util.h"

namespace quom {
namespace {
namespace loaded_state_check_test_local {

using ::quom::testing::IsOk;
using namespace ::quom::import_test;

constexpr PeerID kA = 71;

// Two histories of one peer whose ops have the same ids but place them differently: `edit`
// with `shown` false makes the history, with true the state shown in its place. Each is one
// commit, and `more` a second one the history goes on with.
struct Case {
  std::string name;
  std::function<void(const QuomDoc&, bool shown)> edit;
  std::function<void(const QuomDoc&)> more;
};

template <class T>
std::optional<QuomError> error_of(const Result<T, QuomError>& r) {
  if (r.ok()) return std::nullopt;
  return r.error();
}

QuomDoc made(const Case& c, bool shown) {
  FixedPeerIds peers({kA});
  QuomDoc doc = replica();
  c.edit(doc, shown);
  commit(doc);
  return doc;
}

// The history's op log with the other state section.
Bytes crafted(const Case& c) {
  fast_snapshot::Snapshot s =
      snapshot_test::sections_of(exported(made(c, false), ExportMode::Snapshot{}));
  s.state_bytes =
      snapshot_test::sections_of(exported(made(c, true), ExportMode::Snapshot{})).state_bytes;
  return snapshot_test::blob_of(s);
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"a text marked one character further",
       [](const QuomDoc& d, bool shown) {
         ASSERT_THAT(text(d).insert(0, "hello world", PosType::kUnicode), IsOk());
         ASSERT_THAT(text(d).mark(0, shown ? 5 : 4, "bold", QuomValue(true)), IsOk());
       },
       [](const QuomDoc& d) { ASSERT_THAT(text(d).delete_(3, 3, PosType::kUnicode), IsOk()); }},
      {"a list in another order",
       [](const QuomDoc& d, bool shown) {
         ASSERT_THAT(list(d).insert(0, QuomValue(1)), IsOk());
         ASSERT_THAT(list(d).insert(shown ? 0 : 1, QuomValue(2)), IsOk());
       },
       [](const QuomDoc& d) { ASSERT_THAT(list(d).delete_(0, 1), IsOk()); }},
      {"a movable list set on another element",
       [](const QuomDoc& d, bool shown) {
         ASSERT_THAT(mlist(d).insert(0, QuomValue("a")), IsOk());
         ASSERT_THAT(mlist(d).insert(1, QuomValue("b")), IsOk());
         ASSERT_THAT(ml_set(d, mlist(d), shown ? 1 : 0, QuomValue("x")), IsOk());
       },
       [](const QuomDoc& d) { ASSERT_THAT(mlist(d).mov(0, 1), IsOk()); }},
  };
  return all;
}

TEST(LoadedStateCheck, AStateItsHistoryDisagreesWithMovesNowhere) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const QuomDoc doc = replica();
    ASSERT_THAT(import_blob(doc, crafted(c)), IsOk());
    const Reading loaded = read(doc);
    const Frontiers latest = oplog_frontiers(doc);
    EXPECT_EQ(loaded.roots, read(made(c, true)).roots);
    const auto refused = [&](const std::optional<QuomError>& e) {
      ASSERT_TRUE(e.has_value());
      EXPECT_TRUE(e->is<QuomError::DecodeError>());
      EXPECT_THAT(to_string(*e), ::testing::HasSubstr("disagrees with its history"));
      EXPECT_EQ(read(doc), loaded);
      EXPECT_EQ(state_frontiers(doc), latest);
    };

    // A checkout to the version before the last op.
    const ID last = *latest.as_single();
    refused(error_of(checkout_test::checkout(doc, Frontiers(ID{last.peer, last.counter - 1}))));
    // The history going on, imported.
    const QuomDoc history = made(c, false);
    const VersionVector before = history.oplog_vv();
    c.more(history);
    commit(history);
    refused(error_of(import_blob(doc, exported(history, ExportMode::Updates{before}))));
    // A fork holds the same state, with the same doubt.
    const QuomDoc forked = doc.fork().value();
    EXPECT_EQ(read(forked).roots, loaded.roots);
    EXPECT_FALSE(checkout_test::checkout(forked, Frontiers(ID{last.peer, last.counter - 1})).ok());
    // What the document shows is what its snapshot holds.
    const QuomDoc again = replica();
    ASSERT_THAT(import_blob(again, exported(doc, ExportMode::Snapshot{})), IsOk());
    EXPECT_EQ(read(again), loaded);
  }
}

TEST(LoadedStateCheck, AnHonestSnapshotIsCheckedOnceAndMoves) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const QuomDoc history = made(c, false);
    const QuomDoc doc = replica();
    ASSERT_THAT(import_blob(doc, exported(history, ExportMode::Snapshot{})), IsOk());
    EXPECT_FALSE(doc.inner()->state->lock()->unchecked_loaded.empty());
    const Reading loaded = read(doc);
    const ID last = *oplog_frontiers(doc).as_single();
    ASSERT_THAT(checkout_test::checkout(doc, Frontiers(ID{last.peer, last.counter - 1})), IsOk());
    EXPECT_TRUE(doc.inner()->state->lock()->unchecked_loaded.empty());
    ASSERT_THAT(checkout_test::checkout_to_latest(doc, ""), IsOk());
    EXPECT_EQ(read(doc), loaded);
    const VersionVector before = history.oplog_vv();
    c.more(history);
    commit(history);
    ASSERT_THAT(import_blob(doc, exported(history, ExportMode::Updates{before})), IsOk());
    EXPECT_EQ(read(doc), read(history));
  }
}

}  // namespace loaded_state_check_test_local
}  // namespace
}  // namespace quom
