// Replicas that edit concurrently and meet only through exported blobs end up equal: two and
// three replicas with fixed conflicting edits, and three with random edits and random, duplicated,
// reordered and delayed deliveries.
#include <cstdint>
#include <deque>
#include <iostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/quom/tests/import_test_util.h"

namespace quom {
namespace {
namespace import_convergence_test_local {

using ::quom::testing::IsOk;
using namespace ::quom::import_test;

// "hello world", {k: 0, d: 1, x: 2}, movable list [a, b, c, d], list [1, 2, 3].
void seed_content(const QuomDoc& doc) {
  ASSERT_THAT(text(doc).insert(0, "hello world", PosType::kUnicode), IsOk());
  for (auto [key, v] : {std::pair{"k", 0}, std::pair{"d", 1}, std::pair{"x", 2}}) {
    ASSERT_THAT(map(doc).insert(key, QuomValue(v)), IsOk());
  }
  for (const char* v : {"a", "b", "c", "d"}) {
    ASSERT_THAT(mlist(doc).insert(mlist(doc).len(), QuomValue(v)), IsOk());
  }
  for (int v : {1, 2, 3}) ASSERT_THAT(list(doc).insert(list(doc).len(), QuomValue(v)), IsOk());
  commit(doc);
}

// The conflicting edits of one side. `left` picks which of the two.
void conflicting_edits(const QuomDoc& doc, bool left) {
  const TextHandler t = text(doc);
  if (left) {
    ASSERT_THAT(t.insert(5, "AAA", PosType::kUnicode), IsOk());  // "helloAAA world"
    ASSERT_THAT(t.mark(0, 8, "bold", QuomValue(true)), IsOk());
    ASSERT_THAT(t.mark(2, 6, "link", QuomValue("https://a")), IsOk());
    ASSERT_THAT(map(doc).insert("k", QuomValue("left")), IsOk());
    ASSERT_THAT(map(doc).delete_("x"), IsOk());
  } else {
    ASSERT_THAT(t.insert(5, "BBB", PosType::kUnicode), IsOk());  // "helloBBB world"
    ASSERT_THAT(t.mark(4, 10, "bold", QuomValue(true)), IsOk());
    ASSERT_THAT(t.delete_(0, 4, PosType::kUnicode), IsOk());  // the range the other links
    ASSERT_THAT(map(doc).insert("k", QuomValue("right")), IsOk());
    ASSERT_THAT(map(doc).insert("x", QuomValue(9)), IsOk());
  }
  // Both create a child map under one key.
  Result<Handler, QuomError> child =
      map(doc).insert_container("child", Handler(MapHandler::new_detached()));
  ASSERT_THAT(child, IsOk());
  ASSERT_THAT(child->get_if<MapHandler>()->insert("by", QuomValue(left ? "left" : "right")),
              IsOk());
  // Both move "b"; one sets it, the other deletes its neighbour "c".
  const MovableListHandler ml = mlist(doc);
  if (left) {
    ASSERT_THAT(ml.mov(1, 3), IsOk());  // [a, c, d, b]
    ASSERT_THAT(ml_set(doc, ml, 3, QuomValue("B!")), IsOk());
  } else {
    ASSERT_THAT(ml.mov(1, 0), IsOk());  // [b, a, c, d]
    ASSERT_THAT(ml.delete_(2, 1), IsOk());
  }
  // Both insert into the plain list at one index.
  ASSERT_THAT(list(doc).insert(1, QuomValue(left ? "L" : "R")), IsOk());
  commit(doc);
}

TEST(ImportConvergence, TwoReplicasFromOneSnapshotConverge) {
  doc_test::FixedPeerIds peers({21, 22, 23, 24, 25});
  const QuomDoc origin = replica();
  seed_content(origin);
  const Bytes start = exported(origin, ExportMode::Snapshot{});
  const QuomDoc a = replica();
  const QuomDoc b = replica();
  import_ok(a, start);
  import_ok(b, start);
  ASSERT_EQ(read(a), read(origin));

  conflicting_edits(a, true);
  conflicting_edits(b, false);
  const Bytes to_b = updates_for(a, b);
  const Bytes to_a = updates_for(b, a);
  import_ok(a, to_a);
  import_ok(b, to_b);
  const Reading merged = read(a);
  EXPECT_EQ(merged, read(b));
  // Both sides' work survives the merge.
  const std::string t = text(a).to_string();
  EXPECT_NE(t.find("AAA"), std::string::npos) << t;
  EXPECT_NE(t.find("BBB"), std::string::npos) << t;
  EXPECT_EQ(mlist(a).len(), 3u);

  for (bool left_first : {true, false}) {
    SCOPED_TRACE(left_first);
    const QuomDoc c = replica();
    import_ok(c, start);
    import_ok(c, left_first ? to_b : to_a);
    import_ok(c, left_first ? to_a : to_b);
    EXPECT_EQ(read(c), merged);
  }
}

TEST(ImportConvergence, AReplicaParksChangesThatArriveBeforeTheirDependency) {
  doc_test::FixedPeerIds peers({31, 32, 33});
  const QuomDoc a = replica();
  const QuomDoc b = replica();
  const QuomDoc c = replica();
  ASSERT_THAT(text(a).insert(0, "from a", PosType::kUnicode), IsOk());
  ASSERT_THAT(mlist(a).insert(0, QuomValue("a1")), IsOk());
  commit(a);
  const Bytes a_blob = updates_for(a, b);
  import_ok(b, a_blob);
  const Counter b_start = b.oplog_vv().get(b.peer_id());
  ASSERT_THAT(text(b).insert(0, "b on a: ", PosType::kUnicode), IsOk());
  ASSERT_THAT(mlist(b).insert(0, QuomValue("b1")), IsOk());
  ASSERT_THAT(mlist(b).mov(0, 1), IsOk());
  ASSERT_THAT(map(b).insert("b", QuomValue(true)), IsOk());
  commit(b);
  const Counter b_end = b.oplog_vv().get(b.peer_id());
  // C edited concurrently.
  ASSERT_THAT(text(c).insert(0, "c alone", PosType::kUnicode), IsOk());
  ASSERT_THAT(map(c).insert("c", QuomValue(1)), IsOk());
  commit(c);
  const Reading c_alone = read(c);

  const Bytes b_own =
      exported(b, ExportMode::UpdatesInRange{{IdSpan{b.peer_id(), {b_start, b_end}}}});
  Result<ImportStatus, QuomError> parked = import_blob(c, b_own);
  ASSERT_THAT(parked, IsOk());
  ASSERT_TRUE(parked->pending.has_value());
  EXPECT_EQ(*parked->pending->get(b.peer_id()), std::make_pair(b_start, b_end));
  EXPECT_EQ(read(c), c_alone);

  Result<ImportStatus, QuomError> released = import_blob(c, a_blob);
  ASSERT_THAT(released, IsOk());
  ASSERT_NE(released->applied.get(b.peer_id()), nullptr);
  EXPECT_EQ(*released->applied.get(b.peer_id()), std::make_pair(b_start, b_end));
  EXPECT_FALSE(released->pending.has_value());

  sync_both(a, c);
  sync_both(a, b);
  sync_both(b, c);
  EXPECT_EQ(read(a), read(b));
  EXPECT_EQ(read(a), read(c));
  EXPECT_NE(text(c).to_string().find("b on a: "), std::string::npos);
}

// ---- Random edits and deliveries -------------------------------------------------------------

class Fuzzer {
 public:
  explicit Fuzzer(uint64_t seed) : rng_(seed) {
    for (int i = 0; i < 3; ++i) docs_.push_back(replica());
  }

  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      const int r = pick(100);
      if (r < 55) {
        edit(docs_[pick(3)]);
      } else if (r < 80) {
        send(pick(3), pick(3));
      } else {
        deliver_some();
      }
    }
    // Everything still in flight arrives, then each pair syncs until nothing is missing.
    while (!in_flight_.empty()) deliver(in_flight_.size() - 1);
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
          if (i != j) import_ok(docs_[j], updates_for(docs_[i], docs_[j]));
        }
      }
    }
  }

  const std::vector<QuomDoc>& docs() const { return docs_; }

 private:
  struct Blob {
    size_t to;
    Bytes bytes;
  };

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  void edit(const QuomDoc& doc) {
    const int kind = static_cast<int>(pick(4));
    if (kind == 0) {
      const TextHandler t = text(doc);
      const size_t len = t.len_unicode();
      const size_t r = pick(4);
      if (r == 0 && len > 0) {
        const size_t pos = pick(len);
        ASSERT_THAT(t.delete_(pos, 1 + pick(std::min<size_t>(3, len - pos)), PosType::kUnicode),
                    IsOk());
      } else if (r == 1 && len > 1) {
        const size_t start = pick(len - 1);
        const size_t end = start + 1 + pick(len - start - 1);
        const char* key = pick(2) == 0 ? "bold" : "link";
        ASSERT_THAT(t.mark(start, end, key, QuomValue(static_cast<int64_t>(pick(3)))), IsOk());
      } else {
        const std::string s(1 + pick(3), static_cast<char>('a' + pick(26)));
        ASSERT_THAT(t.insert(pick(len + 1), s, PosType::kUnicode), IsOk());
      }
    } else if (kind == 1) {
      const MapHandler m = map(doc);
      const std::string key(1, static_cast<char>('p' + pick(4)));
      if (pick(4) == 0) {
        ASSERT_THAT(m.delete_(key), IsOk());
      } else {
        ASSERT_THAT(m.insert(key, QuomValue(static_cast<int64_t>(pick(100)))), IsOk());
      }
    } else if (kind == 2) {
      const ListHandler l = list(doc);
      if (l.len() > 0 && pick(3) == 0) {
        ASSERT_THAT(l.delete_(pick(l.len()), 1), IsOk());
      } else {
        ASSERT_THAT(l.insert(pick(l.len() + 1), QuomValue(static_cast<int64_t>(pick(100)))),
                    IsOk());
      }
    } else {
      const MovableListHandler ml = mlist(doc);
      const size_t len = ml.len();
      const size_t r = pick(4);
      if (len > 1 && r == 0) {
        ASSERT_THAT(ml.mov(pick(len), pick(len)), IsOk());
      } else if (len > 0 && r == 1) {
        ASSERT_THAT(ml_set(doc, ml, pick(len), QuomValue(static_cast<int64_t>(pick(100)))), IsOk());
      } else if (len > 0 && r == 2) {
        ASSERT_THAT(ml.delete_(pick(len), 1), IsOk());
      } else {
        ASSERT_THAT(ml.insert(pick(len + 1), QuomValue(static_cast<int64_t>(pick(100)))), IsOk());
      }
    }
    if (pick(3) != 0) commit(doc);
  }

  // A blob from `from` for `to`: everything `to` lacks, or from an older point (duplicates), or
  // only `from`'s own latest ops (which may arrive before what they build on), or a snapshot.
  void send(size_t from, size_t to) {
    if (from == to) return;
    const QuomDoc& src = docs_[from];
    const size_t r = pick(10);
    Bytes blob;
    if (r < 4) {
      blob = updates_for(src, docs_[to]);
    } else if (r < 6) {
      blob = exported(src, ExportMode::Updates{VersionVector()});
    } else if (r < 9) {
      const VersionVector vv = src.oplog_vv();
      const Counter end = vv.get(src.peer_id());
      if (end == 0) return;
      const Counter start = static_cast<Counter>(pick(static_cast<size_t>(end)));
      blob = exported(src, ExportMode::UpdatesInRange{{IdSpan{src.peer_id(), {start, end}}}});
    } else {
      blob = exported(src, ExportMode::Snapshot{});
    }
    in_flight_.push_back(Blob{to, blob});
    if (pick(4) == 0) in_flight_.push_back(Blob{to, std::move(blob)});  // duplicated
  }

  void deliver(size_t i) {
    Blob b = std::move(in_flight_[i]);
    in_flight_.erase(in_flight_.begin() + static_cast<std::ptrdiff_t>(i));
    Result<ImportStatus, QuomError> status = import_blob(docs_[b.to], b.bytes);
    ASSERT_THAT(status, IsOk());
  }

  // A few blobs, in random order; the rest stay delayed.
  void deliver_some() {
    for (size_t n = pick(3) + 1; n > 0 && !in_flight_.empty(); --n)
      deliver(pick(in_flight_.size()));
  }

  std::mt19937_64 rng_;
  std::vector<QuomDoc> docs_;
  std::deque<Blob> in_flight_;
};

TEST(ImportConvergence, RandomEditsAndDeliveriesConverge) {
  constexpr uint64_t kSeed = 0x5eed'd10;
  std::vector<PeerID> ids;
  for (PeerID p = 101; p < 200; ++p) ids.push_back(p);
  doc_test::FixedPeerIds peers(ids);
  for (uint64_t round = 0; round < 8; ++round) {
    const uint64_t seed = kSeed + round;
    std::cout << "[ seed ] " << seed << "\n";
    SCOPED_TRACE(seed);
    Fuzzer f(seed);
    f.run(500);
    if (::testing::Test::HasFatalFailure()) return;
    const Reading first = read(f.docs()[0]);
    for (size_t i = 1; i < 3; ++i) EXPECT_EQ(read(f.docs()[i]), first) << "replica " << i;
    // A latecomer from the whole history reads the same.
    const QuomDoc late = replica();
    import_ok(late, exported(f.docs()[1], ExportMode::Updates{}));
    EXPECT_EQ(read(late), first);
  }
}

}  // namespace import_convergence_test_local
}  // namespace
}  // namespace quom
