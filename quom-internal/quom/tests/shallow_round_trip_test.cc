// Shallow and state-only snapshots of concurrent and style-marked histories load again: the
// loaded document equals the source, has its version vector and checks out to its own root and
// to the requested version, unless a shallow start moved past a style start there.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/quom/tests/checkout_test_util.h"
#include "quom-internal/quom/tests/import_test_util.h"

namespace quom {
namespace {
namespace shallow_round_trip_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using namespace ::quom::import_test;

// Whether the history of `doc` at `version` holds every id of `root`.
bool holds(const QuomDoc& doc, const Frontiers& version, const Frontiers& root) {
  const VersionVector vv = **doc.inner()->oplog->lock()->dag().try_frontiers_to_vv(version);
  for (const ID& id : root) {
    if (!vv.includes_id(id)) return false;
  }
  return true;
}

// The document's readable roots at `version` (checked out there and back), with `version`'s
// version vector and frontiers.
Reading read_at(const QuomDoc& doc, const Frontiers& version) {
  const Frontiers latest = oplog_frontiers(doc);
  EXPECT_THAT(checkout_test::checkout(doc, version), IsOk());
  Reading r = read(doc);
  r.vv = **doc.inner()->oplog->lock()->dag().try_frontiers_to_vv(version);
  r.frontiers = version;
  EXPECT_THAT(checkout_test::checkout(doc, latest), IsOk());
  doc.inner()->detached.store(false, std::memory_order_release);
  (void)doc.drop_pending_events();
  return r;
}

// Exports `source` at `version` both ways and checks each blob as the file header says.
void check_round_trip(const QuomDoc& source, const Frontiers& version) {
  const Reading latest = read(source);
  const Reading at = read_at(source, version);
  for (bool state_only : {false, true}) {
    SCOPED_TRACE(std::string(state_only ? "state-only" : "shallow") + " at " +
                 version.debug_string());
    const ExportMode mode = state_only ? ExportMode{ExportMode::StateOnly{version}}
                                       : ExportMode{ExportMode::ShallowSnapshot{version}};
    Result<Bytes, QuomEncodeError> blob = source.export_(mode);
    ASSERT_TRUE(blob.ok());
    const QuomDoc loaded = replica();
    Result<ImportStatus, QuomError> imported = import_blob(loaded, *blob);
    ASSERT_THAT(imported, IsOk());
    EXPECT_EQ(read(loaded), state_only ? at : latest);
    // The document's own root, then the requested version: a state-only start never passes
    // it, a shallow one does only to take in the end of a style that starts there.
    const Frontiers root = loaded.inner()->oplog->lock()->dag().shallow_root_frontiers();
    EXPECT_THAT(checkout_test::checkout(loaded, root), IsOk()) << root.debug_string();
    if (!state_only && !holds(source, version, root)) {
      EXPECT_EQ(root.size(), 1u);
      EXPECT_THAT(checkout_test::checkout(loaded, version),
                  IsErr(QuomError(QuomError::SwitchToVersionBeforeShallowRoot{})));
    } else {
      ASSERT_THAT(checkout_test::checkout(loaded, version), IsOk());
      EXPECT_EQ(read_at(loaded, version), at);
    }
    ASSERT_THAT(checkout_test::checkout_to_latest(loaded, ""), IsOk());
    const QuomDoc forked = loaded.fork().value();
    EXPECT_EQ(read(forked), read(loaded));
  }
}

// Every version the history passed through, its heads, and the version of every single op
// (style starts among them).
std::vector<Frontiers> versions_of(const std::vector<Frontiers>& seen, const QuomDoc& doc) {
  std::vector<Frontiers> out = seen;
  out.push_back(oplog_frontiers(doc));
  for (const auto& [peer, end] : doc.oplog_vv()) {
    for (Counter c = 0; c < end; ++c) out.push_back(Frontiers(ID{peer, c}));
  }
  return out;
}

TEST(ShallowRoundTrip, ConcurrentFirstChangesAndAStartBeforeTheOtherReplica) {
  doc_test::FixedPeerIds peers({1, 2});
  const QuomDoc a = replica();
  const QuomDoc b = replica();
  ASSERT_THAT(text(a).insert(0, "a0", PosType::kUnicode), IsOk());
  commit(a);
  const Frontiers a0 = oplog_frontiers(a);
  ASSERT_THAT(list(b, "list").insert(0, QuomValue("b0")), IsOk());
  commit(b);
  import_ok(a, updates_for(b, a));
  ASSERT_EQ(oplog_frontiers(a).size(), 2u);
  for (const Frontiers& v : {a0, oplog_frontiers(a)}) check_round_trip(a, v);
}

TEST(ShallowRoundTrip, AVersionEndingOnAStyleStart) {
  doc_test::FixedPeerIds peers({1});
  const QuomDoc doc = replica();
  std::vector<Frontiers> seen;
  auto step = [&](auto&& edit) {
    edit();
    commit(doc);
    seen.push_back(oplog_frontiers(doc));
  };
  step([&] { ASSERT_THAT(text(doc).insert(0, "a", PosType::kUnicode), IsOk()); });
  step([&] { ASSERT_THAT(text(doc).insert(1, "\n", PosType::kUnicode), IsOk()); });
  step([&] { ASSERT_THAT(text(doc).mark(0, 1, "link", QuomValue("x")), IsOk()); });
  step([&] {
    auto slot = doc.inner()->txn->lock();
    ASSERT_TRUE(doc.try_get_tree("tree")->create_with_txn(**slot, TreeParentId::Root{}, 0).ok());
  });
  step([&] { ASSERT_THAT(map(doc).insert("k", QuomValue(1)), IsOk()); });
  step([&] { ASSERT_THAT(map(doc).delete_("k"), IsOk()); });
  step([&] { ASSERT_THAT(text(doc).delete_(0, 1, PosType::kUnicode), IsOk()); });
  for (Counter c = 0; c < doc.oplog_vv().get(1); ++c) check_round_trip(doc, Frontiers(ID{1, c}));
}

// A version ending on a style start: the shallow start takes in the style's end, so the loaded
// document cannot go back to the version itself; the state-only start stays before it.
TEST(ShallowRoundTrip, AShallowStartOnAStyleStartTakesInItsEnd) {
  doc_test::FixedPeerIds peers({1});
  const QuomDoc doc = replica();
  ASSERT_THAT(text(doc).insert(0, "abc", PosType::kUnicode), IsOk());
  commit(doc);
  ASSERT_THAT(text(doc).mark(0, 2, "bold", QuomValue(true)), IsOk());
  commit(doc);
  ASSERT_EQ(doc.oplog_vv().get(1), 5);  // the style start at 3, its end at 4
  ASSERT_THAT(text(doc).insert(3, "d", PosType::kUnicode), IsOk());
  commit(doc);
  const Frontiers on_start(ID{1, 3});
  const Reading at = read_at(doc, on_start);

  const QuomDoc shallow = replica();
  import_ok(shallow, exported(doc, ExportMode::ShallowSnapshot{on_start}));
  EXPECT_EQ(shallow.inner()->oplog->lock()->dag().shallow_root_frontiers(), Frontiers(ID{1, 4}));
  EXPECT_EQ(read(shallow), read(doc));
  EXPECT_THAT(checkout_test::checkout(shallow, on_start),
              IsErr(QuomError(QuomError::SwitchToVersionBeforeShallowRoot{})));

  const QuomDoc state_only = replica();
  import_ok(state_only, exported(doc, ExportMode::StateOnly{on_start}));
  EXPECT_EQ(state_only.inner()->oplog->lock()->dag().shallow_root_frontiers(), Frontiers(ID{1, 2}));
  EXPECT_EQ(read(state_only), at);
}

TEST(ShallowRoundTrip, EveryVersionOfARandomConcurrentHistory) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    doc_test::FixedPeerIds peers({1, 2});
    std::mt19937 rng(seed);
    const QuomDoc docs[] = {replica(), replica()};
    std::vector<Frontiers> seen;
    for (int round = 0; round < 16; ++round) {
      const QuomDoc& d = docs[rng() % 2];
      const TextHandler t = text(d);
      switch (rng() % 5) {
        case 0:
          ASSERT_THAT(t.insert(rng() % (t.len_unicode() + 1), "xy", PosType::kUnicode), IsOk());
          break;
        case 1:
          if (t.len_unicode() > 1) {
            const uint64_t at = rng() % (t.len_unicode() - 1);
            ASSERT_THAT(t.mark(at, at + 1, "bold", QuomValue(true)), IsOk());
          }
          break;
        case 2:
          if (t.len_unicode() > 0) {
            ASSERT_THAT(t.delete_(rng() % t.len_unicode(), 1, PosType::kUnicode), IsOk());
          }
          break;
        case 3:
          ASSERT_THAT(map(d).insert("k" + std::to_string(rng() % 3), QuomValue(round)), IsOk());
          break;
        default:
          ASSERT_THAT(list(d, "list").insert(0, QuomValue(round)), IsOk());
          break;
      }
      commit(d);
      seen.push_back(oplog_frontiers(d));
      if (rng() % 3 == 0) sync_both(docs[0], docs[1]);
    }
    sync_both(docs[0], docs[1]);
    for (const Frontiers& v : versions_of(seen, docs[0])) check_round_trip(docs[0], v);
  }
}

}  // namespace shallow_round_trip_test_local
}  // namespace
}  // namespace quom
