// Imports that hand their text trackers to the next import emit what a fresh replay of each
// import emits: twin replicas of every peer make the same edits and import the same blobs, one
// with the kept trackers and one without, and every import's events and texts must agree. The
// histories are random, 2 to 4 peers inserting, deleting and marking, with blobs delivered late,
// out of order (parked until their past arrives) and in bursts.
#include <cstdint>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/diff_calc/diff_calculator.h"
#include "quom-internal/quom/tests/import_test_util.h"

namespace quom {
namespace {
namespace import_kept_trackers_test_local {

using ::quom::testing::IsOk;
using namespace ::quom::import_test;

// Everything a root subscriber learns of a batch, as text.
std::string describe(const DiffEvent& e) {
  std::ostringstream os;
  os << e.from.origin.str() << " " << static_cast<int>(e.from.by) << " " << e.from.from << " -> "
     << e.from.to;
  for (const ContainerDiff* d : e.events) {
    os << "\n  " << d->id << " depth " << d->path.size() << ": " << d->diff;
  }
  return os.str();
}

// One peer: the twin that keeps trackers between imports, and the one that replays afresh.
struct Peer {
  QuomDoc kept = replica();
  QuomDoc fresh = replica();
  std::vector<std::string> kept_events;
  std::vector<std::string> fresh_events;
  Subscription kept_sub =
      kept.subscribe_root([this](const DiffEvent& e) { kept_events.push_back(describe(e)); });
  Subscription fresh_sub =
      fresh.subscribe_root([this](const DiffEvent& e) { fresh_events.push_back(describe(e)); });
  std::vector<Bytes> inbox;
};

class TwinHistory {
 public:
  TwinHistory(uint64_t seed, size_t peers) : rng_(seed), peers_(peers) {}

  void run(size_t rounds) {
    for (size_t r = 0; r < rounds && !::testing::Test::HasFailure(); ++r) {
      Peer& p = peers_[pick(peers_.size())];
      if (!p.inbox.empty() && pick(3) != 0) {
        // A burst of deliveries, in random order.
        for (size_t n = 1 + pick(3); n > 0 && !p.inbox.empty(); --n) {
          if (pick(8) == 0) deliver_damaged(p, p.inbox[pick(p.inbox.size())]);
          deliver(p, pick(p.inbox.size()));
        }
      } else {
        edit(p);
      }
    }
    for (Peer& p : peers_) {
      while (!p.inbox.empty() && !::testing::Test::HasFailure()) deliver(p, p.inbox.size() - 1);
    }
  }

  const std::vector<Peer>& peers() const { return peers_; }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string word() {
    static const char* const kWords[] = {"a",     "bc", "def",       "\u00e9t\u00e9",
                                         "xyzzy", " ",  "\U0001F600"};
    return kWords[pick(std::size(kWords))];
  }

  // One to three random text edits on both twins, committed, and the change sent to every other
  // peer.
  void edit(Peer& p) {
    const VersionVector before = p.kept.oplog_vv();
    for (size_t n = 1 + pick(3); n > 0; --n) {
      const uint64_t len = text(p.kept).len_unicode();
      const size_t kind = pick(12);
      const uint64_t pos = pick(len + 1);
      const uint64_t span = len == pos ? 0 : 1 + pick(std::min<uint64_t>(len - pos, 6));
      const std::string inserted = word();
      for (const QuomDoc* doc : {&p.kept, &p.fresh}) {
        const TextHandler t = text(*doc);
        if (kind < 6 || span == 0) {
          ASSERT_THAT(t.insert(pos, inserted, PosType::kUnicode), IsOk());
        } else if (kind < 8) {
          ASSERT_THAT(t.delete_(pos, span, PosType::kUnicode), IsOk());
        } else if (kind == 8) {
          ASSERT_THAT(t.mark(pos, pos + span, "bold", QuomValue(true)), IsOk());
        } else if (kind == 9) {
          ASSERT_THAT(t.mark(pos, pos + span, "link", QuomValue("https://x")), IsOk());
        } else if (kind == 10) {
          // Another kind of container, and a second text, in the same changes now and then.
          ASSERT_THAT(map(*doc).insert(inserted, QuomValue(int64_t(pos))), IsOk());
        } else {
          ASSERT_THAT(text(*doc, "u").insert(0, inserted, PosType::kUnicode), IsOk());
        }
      }
    }
    commit(p.kept);
    commit(p.fresh);
    const Bytes blob = exported(p.kept, ExportMode::Updates{before});
    for (Peer& other : peers_) {
      if (&other != &p) other.inbox.push_back(blob);
    }
  }

  // A copy with one byte changed: both twins take it or refuse it alike, and a refusal leaves
  // the kept trackers no trace of it.
  void deliver_damaged(Peer& p, Bytes blob) {
    blob[pick(blob.size())] ^= static_cast<uint8_t>(1 + pick(255));
    set_kept_text_trackers_for_test(true);
    const bool kept_ok = import_blob(p.kept, blob).ok();
    set_kept_text_trackers_for_test(false);
    const bool fresh_ok = import_blob(p.fresh, blob).ok();
    set_kept_text_trackers_for_test(true);
    ASSERT_EQ(kept_ok, fresh_ok);
    ASSERT_EQ(p.kept_events, p.fresh_events);
  }

  void deliver(Peer& p, size_t i) {
    const Bytes blob = std::move(p.inbox[i]);
    p.inbox.erase(p.inbox.begin() + static_cast<std::ptrdiff_t>(i));
    set_kept_text_trackers_for_test(true);
    import_ok(p.kept, blob);
    set_kept_text_trackers_for_test(false);
    import_ok(p.fresh, blob);
    set_kept_text_trackers_for_test(true);
    ASSERT_EQ(p.kept_events, p.fresh_events);
    for (const char* name : {"t", "u"}) {
      ASSERT_EQ(text(p.kept, name).get_richtext_value(), text(p.fresh, name).get_richtext_value());
    }
  }

  std::mt19937_64 rng_;
  std::vector<Peer> peers_;
};

void run_twin_histories(uint64_t seeds) {
  for (uint64_t seed = 1; seed <= seeds; ++seed) {
    const size_t peers = 2 + seed % 3;
    std::vector<PeerID> ids;
    for (PeerID p = 0; p < peers; ++p) ids.insert(ids.end(), {300 + p, 300 + p});
    doc_test::FixedPeerIds fixed(ids);
    std::cout << "[ seed ] " << seed << " with " << peers << " peers\n";
    SCOPED_TRACE(seed);
    TwinHistory h(seed, peers);
    h.run(400);
    if (::testing::Test::HasFailure()) return;
    const Reading first = read(h.peers()[0].kept);
    for (const Peer& p : h.peers()) {
      EXPECT_EQ(p.kept.peer_id(), p.fresh.peer_id());
      EXPECT_EQ(read(p.kept), first);
      EXPECT_EQ(read(p.fresh), first);
    }
  }
}

TEST(ImportKeptTrackers, EventsAndTextsEqualAFreshReplayOfEveryImport) {
  run_twin_histories(24);
}

// Restores the default when the test ends.
struct RebaseFrom {
  explicit RebaseFrom(uint64_t ops) { set_kept_text_rebase_from_for_test(ops); }
  ~RebaseFrom() { set_kept_text_rebase_from_for_test(4096); }
};

// Trackers that start again over a newer placeholder after every few ops emit the same.
TEST(ImportKeptTrackers, TrackersStartedAgainOftenEqualAFreshReplay) {
  const RebaseFrom often(8);
  run_twin_histories(12);
}

// Two peers typing at once, each keystroke exchanged: the trackers stay bounded, the replicas
// agree with one that takes the history afresh, and a third peer back with edits it made on the
// first version is still placed right.
TEST(ImportKeptTrackers, LongConcurrentTypingKeepsTheTrackersBounded) {
  const RebaseFrom soon(64);
  doc_test::FixedPeerIds fixed({401, 402, 403});
  const QuomDoc a = replica();
  const QuomDoc b = replica();
  ASSERT_THAT(text(a).insert(0, "\n", PosType::kUnicode), IsOk());
  commit(a);
  import_ok(b, updates_for(a, b));
  const QuomDoc late = replica();
  import_ok(late, updates_for(a, late));
  ASSERT_THAT(text(late).insert(1, "late", PosType::kUnicode), IsOk());
  commit(late);

  constexpr int kRounds = 1500;
  for (int r = 0; r < kRounds; ++r) {
    const VersionVector a_before = a.oplog_vv();
    const VersionVector b_before = b.oplog_vv();
    ASSERT_THAT(text(a).insert(static_cast<uint64_t>(r), "a", PosType::kUnicode), IsOk());
    ASSERT_THAT(text(b).insert(text(b).len_unicode(), "b", PosType::kUnicode), IsOk());
    commit(a);
    commit(b);
    import_ok(b, exported(a, ExportMode::Updates{a_before}));
    import_ok(a, exported(b, ExportMode::Updates{b_before}));
  }
  {
    auto oplog = a.inner()->oplog->lock();
    ASSERT_NE(a.inner()->import_texts, nullptr);
    EXPECT_LT(a.inner()->import_texts->ops, 256u);
  }
  EXPECT_EQ(text(a).to_string(), std::string(kRounds, 'a') + "\n" + std::string(kRounds, 'b'));
  EXPECT_EQ(read(a), read(b));

  import_ok(a, updates_for(late, a));
  import_ok(b, updates_for(late, b));
  const QuomDoc whole = replica();
  import_ok(whole, updates_for(a, whole));
  EXPECT_EQ(read(a), read(whole));
  EXPECT_EQ(read(b), read(whole));
  EXPECT_NE(text(a).to_string().find("late"), std::string::npos);
}

}  // namespace import_kept_trackers_test_local
}  // namespace
}  // namespace quom
