// Random concurrent text histories of two and three peers (inserts, deletions both ways, marks and
// unmarks), with an oracle: a tracker fed the ops as they are made, which names the units visible
// at any version. For random version pairs the state at `from` given the diff to `to` shows the
// oracle's units and equals a fresh replay to `to`, with kept and once calculators, also in a
// shallow copy of the history; documents importing the changes in shuffled batches converge.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/diff_calc/tests/richtext_calc_test_util.h"
#include "quom-internal/encoding/apply_decoded_changes.h"

namespace quom {
namespace {
namespace richtext_diff_random_test_local {

using richtext::FugueSpan;
using richtext::RichtextChunk;
using richtext::Tracker;
using richtext_calc_test::ShallowText;
using richtext_calc_test::TextHistory;
using richtext_calc_test::TextState;
using testing::IsOk;

const char* const kPieces[] = {"a", "b", "é", "xy", "😀"};

// The real ids of the visible text units from `pos` on, up to `len` of them and up to the first
// style anchor, as runs of consecutive ids. The engine's own edits delete text only.
std::vector<std::pair<ID, size_t>> text_runs(const Tracker& t, const std::set<ID>& anchors,
                                             size_t pos, size_t len) {
  std::vector<std::pair<ID, size_t>> runs;
  const auto& tree = t.rope().tree();
  const btree::Cursor at = t.rope().query_prefer_right(pos)->cursor;
  size_t offset = at.offset;
  for (auto it = tree.iter_from(at.leaf); len > 0 && it != tree.end(); ++it, offset = 0) {
    const FugueSpan& s = *it;
    if (!s.status.is_activated()) continue;
    for (size_t k = offset; k < s.len() && len > 0; ++k, --len) {
      const ID id = s.real_id.value().to_id().inc(static_cast<Counter>(k));
      if (anchors.contains(id)) return runs;
      if (!runs.empty() && runs.back().first.peer == id.peer &&
          int64_t{runs.back().first.counter} + static_cast<int64_t>(runs.back().second) ==
              id.counter) {
        ++runs.back().second;
      } else {
        runs.emplace_back(id, 1);
      }
    }
  }
  return runs;
}

struct Generated {
  std::vector<Change> changes;          // in causal order
  std::vector<VersionVector> versions;  // the maker's view after each change
  Tracker oracle;
  std::set<ID> anchors;  // the ids of style anchors
  VersionVector merged;

  // The change of step `merge_at` is made on every change made so far, and every peer takes it
  // in: the version after it (`merged`) has one head, which every later change has seen.
  Generated(TextHistory& h, std::mt19937& rng, int steps, PeerID peers, int merge_at = -1) {
    std::vector<VersionVector> views(peers + 1);
    uint32_t text_index = 0;
    for (int step = 0; step < steps; ++step) {
      if (step == merge_at) {
        for (VersionVector& v : views) v = h.vv();
      }
      const PeerID peer = 1 + rng() % peers;
      VersionVector& view = views[peer];
      if (rng() % 3 == 0) view.extend_to_include_vv(views[1 + rng() % peers]);
      oracle._checkout(view, false);
      Counter counter = h.vv().get(peer);
      std::vector<RawListOp> ops;
      const int n = 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < n; ++i) {
        const size_t len = oracle.rope().len();
        const uint32_t dice = rng() % 20;
        if (dice < 9 || len == 0) {
          std::string text;
          for (uint32_t k = 1 + rng() % 2; k > 0; --k) text += kPieces[rng() % 5];
          const auto units = static_cast<uint32_t>(count_unicode_scalars(text));
          const size_t pos = rng() % (len + 1);
          ops.push_back(richtext_calc_test::insert_text(pos, text));
          EXPECT_TRUE(oracle
                          ._insert_inner(pos, RichtextChunk::text(text_index, text_index + units),
                                         IdFull{peer, 0, counter}, true)
                          .ok());
          text_index += units;
          counter += static_cast<Counter>(units);
        } else if (dice < 15) {
          const size_t pos = rng() % len;
          const size_t del = 1 + rng() % std::min<size_t>(4, len - pos);
          for (const auto& [target, run] : text_runs(oracle, anchors, pos, del)) {
            const bool backward = run > 1 && rng() % 2 == 0;
            const auto p = static_cast<int64_t>(pos);
            const auto r = static_cast<int64_t>(run);
            ops.push_back(backward ? richtext_calc_test::delete_text(p + r - 1, -r, target)
                                   : richtext_calc_test::delete_text(p, r, target));
            EXPECT_TRUE(oracle.delete_range(ID{peer, counter}, target, pos, run, backward).ok());
            counter += static_cast<Counter>(run);
          }
        } else {
          const auto start = static_cast<uint32_t>(rng() % (len + 1));
          const auto end = static_cast<uint32_t>(start + rng() % (len - start + 1));
          const bool link = rng() % 2 == 0;
          const QuomValue value = rng() % 4 == 0 ? QuomValue() : QuomValue(link ? "u" : "b");
          ops.push_back(richtext_calc_test::mark_start(start, end, link ? "link" : "bold", value));
          ops.push_back(richtext_calc_test::mark_end());
          EXPECT_TRUE(oracle
                          .insert(IdFull{peer, 0, counter}, start,
                                  RichtextChunk::text(text_index, text_index + 1))
                          .ok());
          EXPECT_TRUE(oracle
                          .insert(IdFull{peer, 0, counter + 1}, end + 1,
                                  RichtextChunk::text(text_index + 1, text_index + 2))
                          .ok());
          anchors.insert(ID{peer, counter});
          anchors.insert(ID{peer, counter + 1});
          text_index += 2;
          counter += 2;
        }
      }
      Change c = h.make(peer, ops, h.frontiers_of(view));
      EXPECT_EQ(c.ctr_end(), counter);
      changes.push_back(c);
      h.oplog.insert_new_change(std::move(c), false);
      view.set(peer, counter);
      versions.push_back(view);
      if (step == merge_at) {
        merged = view;
        for (VersionVector& v : views) v = merged;
      }
    }
  }

  // The ids of the units visible at `v`, in order.
  std::string units_at(const VersionVector& v) {
    oracle._checkout(v, false);
    std::string out;
    for (const FugueSpan& s : oracle.rope().tree()) {
      if (!s.status.is_activated()) continue;
      const ID id = s.real_id.value().to_id();
      for (uint32_t k = 0; k < s.len(); ++k)
        out += to_string(id.inc(static_cast<Counter>(k))) + " ";
    }
    return out;
  }
};

// The ids of a state's units: a character's own, a Start anchor its style op's, an End anchor
// the one after it.
std::string units_of(TextState& state) {
  std::string out;
  for (const richtext::RichtextStateChunk& c : richtext_calc_test::chunks_of(state.state())) {
    if (const richtext::TextChunk* t = c.as_text()) {
      for (int32_t k = 0; k < t->unicode_len(); ++k) {
        out += to_string(ID{t->id().peer, t->id().counter + k}) + " ";
      }
    } else {
      const richtext::StyleAnchor& a = *c.as_anchor();
      const Counter k = a.anchor_type == richtext::AnchorType::kStart ? 0 : 1;
      out += to_string(ID{a.style->peer, a.style->cnt + k}) + " ";
    }
  }
  return out;
}

TextState fresh_at(const TextHistory& h, const VersionVector& vv) {
  TextState state;
  auto r = h.diff_once(VersionVector(), vv);
  EXPECT_THAT(r, IsOk());
  if (r.ok()) {
    EXPECT_TRUE(state.apply(r.value(), h.text));
  }
  return state;
}

// The root, the head and the generated versions past the root: the versions a shallow copy
// cut at the root holds.
std::vector<VersionVector> versions_past(const VersionVector& root_vv, const Generated& g,
                                         const VersionVector& head) {
  std::vector<VersionVector> versions{root_vv, head};
  for (const VersionVector& v : g.versions) {
    if (v.partial_cmp(root_vv) == std::partial_ordering::greater) versions.push_back(v);
  }
  return versions;
}

struct Config {
  uint32_t seed;
  PeerID peers;
};
constexpr Config kConfigs[] = {{1, 2}, {2, 2}, {3, 3}, {4, 3}, {5, 3}, {6, 2}};

TEST(RichtextDiffRandom, DiffsBetweenRandomVersionsReachTheTarget) {
  for (const Config& cfg : kConfigs) {
    SCOPED_TRACE(cfg.seed);
    std::mt19937 rng(cfg.seed);
    TextHistory h;
    Generated g(h, rng, 40, cfg.peers);
    std::vector<VersionVector> versions = g.versions;
    versions.push_back(VersionVector());
    versions.push_back(h.vv());
    DiffCalculator kept = DiffCalculator::kept();
    for (int pair = 0; pair < 30; ++pair) {
      const VersionVector& from = versions[rng() % versions.size()];
      const VersionVector& to = versions[rng() % versions.size()];
      SCOPED_TRACE(from.debug_string() + " -> " + to.debug_string());
      TextState state = fresh_at(h, from);
      ASSERT_EQ(units_of(state), g.units_at(from));
      DiffCalculator once = DiffCalculator::once();
      auto r = h.diff(pair % 2 ? kept : once, from, to);
      ASSERT_THAT(r, IsOk());
      ASSERT_TRUE(state.apply(r.value(), h.text));
      EXPECT_EQ(units_of(state), g.units_at(to));
      EXPECT_EQ(state.describe(), fresh_at(h, to).describe());
    }
  }
}

TEST(RichtextDiffRandom, ImportsInShuffledBatchesConverge) {
  for (const Config& cfg : kConfigs) {
    SCOPED_TRACE(cfg.seed);
    std::mt19937 rng(cfg.seed);
    TextHistory a;
    Generated g(a, rng, 40, cfg.peers);
    const std::string want = fresh_at(a, a.vv()).describe();
    for (int order = 0; order < 3; ++order) {
      SCOPED_TRACE(order);
      TextHistory b;
      ASSERT_EQ(b.text, a.text);
      TextState state;
      std::vector<Change> rest = g.changes;
      std::shuffle(rest.begin(), rest.end(), rng);
      while (!rest.empty()) {
        const size_t take = std::min<size_t>(rest.size(), 1 + rng() % 6);
        std::vector<Change> batch(rest.end() - static_cast<std::ptrdiff_t>(take), rest.end());
        rest.resize(rest.size() - take);
        const VersionVector before = b.vv();
        ASSERT_THAT(apply_decoded_changes_to_oplog(b.oplog, std::move(batch)), IsOk());
        if (b.vv() == before) continue;
        auto r = b.diff_once(before, b.vv());
        ASSERT_THAT(r, IsOk());
        ASSERT_TRUE(state.apply(r.value(), b.text));
        ASSERT_EQ(units_of(state), g.units_at(b.vv()));
      }
      EXPECT_EQ(b.vv(), a.vv());
      EXPECT_EQ(state.describe(), want);
    }
  }
}

// A shallow root that every later change has seen: the shallow copy's diffs are those of the
// complete history.
TEST(RichtextDiffRandom, ShallowCopiesDiffFromTheRootOn) {
  for (const Config& cfg : kConfigs) {
    SCOPED_TRACE(cfg.seed);
    std::mt19937 rng(cfg.seed);
    TextHistory h;
    Generated g(h, rng, 40, cfg.peers, 20);
    const VersionVector& root_vv = g.merged;
    ShallowText shallow(h, h.frontiers_of(root_vv));
    ASSERT_TRUE(shallow.oplog.dag().is_shallow());
    ASSERT_EQ(shallow.root_vv, root_vv);
    const std::vector<VersionVector> versions = versions_past(root_vv, g, h.vv());
    DiffCalculator kept = DiffCalculator::kept();
    for (int pair = 0; pair < 20; ++pair) {
      const VersionVector& from = versions[rng() % versions.size()];
      const VersionVector& to = versions[rng() % versions.size()];
      SCOPED_TRACE(from.debug_string() + " -> " + to.debug_string());
      TextState state = fresh_at(h, from);
      DiffCalculator once = DiffCalculator::once();
      auto r = shallow.diff(pair % 2 ? kept : once, from, to);
      ASSERT_THAT(r, IsOk());
      ASSERT_TRUE(state.apply(r.value(), shallow.text));
      EXPECT_EQ(units_of(state), g.units_at(to));
      EXPECT_EQ(state.describe(), fresh_at(h, to).describe());
    }
  }
}

// Any shallow root: changes concurrent to the root were made on text the root state no longer
// holds (it keeps no deleted text), so their places are approximate; the copy must still agree
// with itself: the root state given the diff to `from`, then the diff to `to`, equals the root
// state given the diff to `to`.
TEST(RichtextDiffRandom, ShallowCopiesAgreeWithThemselvesAtAnyRoot) {
  for (const Config& cfg : kConfigs) {
    SCOPED_TRACE(cfg.seed);
    std::mt19937 rng(cfg.seed);
    TextHistory h;
    Generated g(h, rng, 40, cfg.peers);
    const VersionVector& root_vv = g.versions[g.versions.size() / 2];
    ShallowText shallow(h, h.frontiers_of(root_vv));
    ASSERT_TRUE(shallow.oplog.dag().is_shallow());
    const std::vector<VersionVector> versions = versions_past(root_vv, g, h.vv());
    const auto at = [&](const VersionVector& v) {
      TextState state = fresh_at(h, root_vv);
      auto r = shallow.diff_once(root_vv, v);
      EXPECT_THAT(r, IsOk());
      if (r.ok()) {
        EXPECT_TRUE(state.apply(r.value(), shallow.text));
      }
      return state;
    };
    DiffCalculator kept = DiffCalculator::kept();
    for (int pair = 0; pair < 20; ++pair) {
      const VersionVector& from = versions[rng() % versions.size()];
      const VersionVector& to = versions[rng() % versions.size()];
      SCOPED_TRACE(from.debug_string() + " -> " + to.debug_string());
      TextState state = at(from);
      DiffCalculator once = DiffCalculator::once();
      auto r = shallow.diff(pair % 2 ? kept : once, from, to);
      ASSERT_THAT(r, IsOk());
      ASSERT_TRUE(state.apply(r.value(), shallow.text));
      EXPECT_EQ(state.describe(), at(to).describe());
    }
  }
}

// A document state over an op log, changed only by the diffs of checkouts and imports.
struct Document {
  explicit Document(const TextHistory& h)
      : history(h), state(h.arena, config, std::make_shared<std::atomic<PeerID>>(7), doc) {}

  void checkout(DiffCalculator& calc, const VersionVector& from, const VersionVector& to) {
    auto r = history.diff(calc, from, to);
    ASSERT_THAT(r, IsOk());
    InternalDocDiff diff{InternalString(""), EventTriggerKind::kCheckout,
                         std::move(r.value().diffs), history.frontiers_of(to)};
    ASSERT_THAT(state.apply_diff(std::move(diff), r.value().mode), IsOk());
  }
  std::string describe() {
    State* s = state.store.get_container(history.text);
    if (s == nullptr) return "";
    return richtext_calc_test::describe(
        richtext_calc_test::chunks_of(*s->as<RichtextContainerState>()));
  }

  const TextHistory& history;
  Configure config;
  std::shared_ptr<QuomDocInner> doc = std::make_shared<QuomDocInner>();
  DocState state;
};

TEST(RichtextDiffEndToEnd, ADocumentChecksOutAndImportsGeneratedHistories) {
  for (const Config& cfg : kConfigs) {
    SCOPED_TRACE(cfg.seed);
    std::mt19937 rng(cfg.seed);
    TextHistory h;
    Generated g(h, rng, 60, cfg.peers);
    // Checked out with a kept calculator to two versions and back.
    Document d(h);
    DiffCalculator kept = DiffCalculator::kept();
    const VersionVector& a = g.versions[g.versions.size() / 3];
    const VersionVector& b = g.versions[2 * g.versions.size() / 3];
    VersionVector at;
    for (const VersionVector* v : {&a, &b, &a, &b}) {
      d.checkout(kept, at, *v);
      EXPECT_EQ(d.describe(), fresh_at(h, *v).describe());
      at = *v;
    }
    // Two documents importing the changes in batches of 5, in the history's order and reversed.
    const std::string want = fresh_at(h, h.vv()).describe();
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(reversed);
      TextHistory b_log;
      Document b_doc(b_log);
      std::vector<std::vector<Change>> batches;
      for (size_t i = 0; i < g.changes.size(); i += 5) {
        batches.emplace_back(
            g.changes.begin() + static_cast<std::ptrdiff_t>(i),
            g.changes.begin() + static_cast<std::ptrdiff_t>(std::min(i + 5, g.changes.size())));
      }
      if (reversed) std::reverse(batches.begin(), batches.end());
      for (std::vector<Change>& batch : batches) {
        const VersionVector before = b_log.vv();
        ASSERT_THAT(apply_decoded_changes_to_oplog(b_log.oplog, std::move(batch)), IsOk());
        if (b_log.vv() == before) continue;
        DiffCalculator once = DiffCalculator::once();
        b_doc.checkout(once, before, b_log.vv());
      }
      EXPECT_EQ(b_doc.describe(), want);
    }
  }
}

}  // namespace richtext_diff_random_test_local
}  // namespace
}  // namespace quom
