// The rich-text diff calculator on small crafted histories: the linear pass, deletions in both
// directions, re-integrated ops, tracker reuse and rebuilds, and clamping in shallow histories.
#include "quom-internal/diff_calc/richtext_diff_calculator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/diff_calc/tests/richtext_calc_test_util.h"

namespace quom {
namespace {
namespace richtext_diff_calculator_test_local {

using richtext::AnchorType;
using richtext::RichtextStateChunk;
using richtext_calc_test::delete_text;
using richtext_calc_test::insert_text;
using richtext_calc_test::mark_end;
using richtext_calc_test::mark_start;
using richtext_calc_test::TextHistory;
using richtext_calc_test::TextState;
using testing::IsOk;

constexpr PeerID kA = 1;
constexpr PeerID kB = 2;
const VersionVector kEmpty;

// Every op of `c` as the driver hands it: whole, the version given with the first.
Result<void, QuomError> feed(RichtextDiffCalculator& calc, const OpLog& oplog, const Change& c,
                             const VersionVector* before) {
  bool first = true;
  for (const Op& op : c.ops) {
    QUOM_TRY(calc.apply_change(oplog, RichOp::borrowed(c, op, 0, op.atom_len()),
                               first ? before : nullptr));
    first = false;
  }
  return {};
}

Result<void, QuomError> feed_tracker(const OpLog& oplog, RichtextCrdtMode& m, const Change& c) {
  for (const Op& op : c.ops) {
    QUOM_TRY(RichtextDiffCalculator::apply_crdt_op_to_tracker(
        oplog, m.tracker, m.styles, m.texts, RichOp::borrowed(c, op, 0, op.atom_len())));
  }
  return {};
}

// The units of peer kA the tracker shows, as "counter@lamport".
std::string visible_units(const richtext::Tracker& t) {
  std::string out;
  for (const richtext::FugueSpan& s : t.rope().tree()) {
    if (s.id.peer != kA || !s.status.is_activated()) continue;
    for (uint32_t k = 0; k < s.len(); ++k) {
      out += fmt::format("{}@{} ", s.id.counter + static_cast<Counter>(k), s.id.lamport + k);
    }
  }
  return out;
}

CalcDiffOutput diff_of(RichtextDiffCalculator& calc, const TextHistory& h,
                       const VersionVector& from, const VersionVector& to,
                       const VersionVector& base) {
  const Frontiers ff = h.frontiers_of(from);
  const Frontiers tf = h.frontiers_of(to);
  const DiffCalcVersionInfo info{from, to, ff, tf, base, false};
  auto out = calc.calculate_diff(h.text, h.oplog, info, nullptr);
  EXPECT_THAT(out, IsOk());
  return out.ok() ? std::move(out).value()
                  : CalcDiffOutput{RichtextRawDelta(), DiffMode::kCheckout};
}

TEST(RichtextDiffCalculator, LinearPassPutsTheEndAnchorAfterTheMarkedText) {
  TextHistory h;
  const Change c = h.make(kA, {insert_text(0, "abc"), mark_start(0, 3), mark_end()});
  h.oplog.insert_new_change(c, false);
  RichtextDiffCalculator calc;
  calc.start_tracking(h.oplog, VersionVector(), DiffMode::kLinear);
  ASSERT_THAT(feed(calc, h.oplog, c, nullptr), IsOk());
  const CalcDiffOutput out = diff_of(calc, h, VersionVector(), h.vv(), VersionVector());
  EXPECT_EQ(out.mode, DiffMode::kLinear);
  const auto& delta = *out.diff.get_if<RichtextRawDelta>();

  TextState state;
  ASSERT_TRUE(state.apply(out.diff, out.mode));
  EXPECT_EQ(state.describe(),
            "<bold@1.3:3=Bool(true) a@1.0:0 b@1.1:1 c@1.2:2 >bold@1.3:3=Bool(true) ");
  // Start anchor, the three characters, End anchor: three inserts.
  std::vector<size_t> lengths;
  for (const auto& item : delta) lengths.push_back(item.as_replace()->value.length());
  EXPECT_EQ(lengths, (std::vector<size_t>{1, 3, 1}));
  // The pending style is gone with the round.
  calc.finish_this_round();
  EXPECT_FALSE(std::get<RichtextLinearMode>(calc.mode()).last_style_start.has_value());
}

TEST(RichtextDiffCalculator, BackwardDeleteRemovesTheUnitsEndingAtItsPosition) {
  for (const bool linear : {true, false}) {
    SCOPED_TRACE(linear ? "linear" : "crdt");
    TextHistory h;
    const Change c1 = h.make(kA, {insert_text(0, "abcdefg")});
    h.oplog.insert_new_change(c1, false);
    // Signed length -3 at position 5: positions 3, 4 and 5 ("def"), the lowest holding A3.
    const Change c2 = h.make(kA, {delete_text(5, -3, ID{kA, 3})});
    h.oplog.insert_new_change(c2, false);
    RichtextDiffCalculator calc;
    calc.start_tracking(h.oplog, VersionVector(), linear ? DiffMode::kLinear : DiffMode::kCheckout);
    const VersionVector end = h.vv();
    const VersionVector before{{kA, 7}};
    ASSERT_THAT(feed(calc, h.oplog, c1, linear ? nullptr : &kEmpty), IsOk());
    ASSERT_THAT(feed(calc, h.oplog, c2, linear ? nullptr : &before), IsOk());
    const CalcDiffOutput out = diff_of(calc, h, VersionVector(), end, VersionVector());
    TextState state;
    ASSERT_TRUE(state.apply(out.diff, out.mode));
    EXPECT_EQ(state.text(), "abcg");
  }
}

TEST(RichtextDiffCalculator, OpsIntegratedBeforeAreNotAddedTwice) {
  TextHistory h;
  const Change text = h.make(kA, {insert_text(0, "abc")});
  h.oplog.insert_new_change(text, false);
  const Change mark = h.make(kA, {mark_start(0, 3), mark_end()});
  h.oplog.insert_new_change(mark, false);
  RichtextCrdtMode m;
  ASSERT_THAT(feed_tracker(h.oplog, m, text), IsOk());
  ASSERT_THAT(feed_tracker(h.oplog, m, mark), IsOk());
  ASSERT_EQ(m.styles.size(), 1u);

  // The mark again, from the version before it: its style entry is reused.
  m.tracker._checkout(VersionVector{{kA, 3}}, false);
  ASSERT_THAT(feed_tracker(h.oplog, m, mark), IsOk());
  EXPECT_EQ(m.styles.size(), 1u);
  EXPECT_EQ(m.tracker.rope().len() - richtext::Tracker::kUnknownLen, 5u);

  // The text op grown by "de" (as a store merging the peer's typing gives it), fed while the
  // known part is hidden: that part shows again and only the tail is new, placed after it with
  // ids and Lamport times advanced by 3.
  RichtextCrdtMode n;
  ASSERT_THAT(feed_tracker(h.oplog, n, text), IsOk());
  n.tracker._checkout(VersionVector(), false);
  TextHistory longer;
  const Change grown = longer.make(kA, {insert_text(0, "abcde")});
  ASSERT_THAT(feed_tracker(h.oplog, n, grown), IsOk());
  EXPECT_EQ(n.texts.len(), 5u);
  EXPECT_EQ(n.tracker.applied_vv(), (VersionVector{{kA, 5}}));
  EXPECT_EQ(n.tracker.current_vv(), (VersionVector{{kA, 5}}));
  EXPECT_EQ(visible_units(n.tracker), "0@0 1@1 2@2 3@3 4@4 ");
}

TEST(RichtextDiffCalculator, StartTrackingKeepsTheTrackerOnlyForVersionsItCanShow) {
  TextHistory h;
  h.add(kA, {insert_text(0, "ab")});
  const VersionVector v1 = h.vv();
  const Change c2 = h.make(kA, {insert_text(2, "cd")});
  h.oplog.insert_new_change(c2, false);
  const VersionVector v2 = h.vv();
  const Change c3 = h.make(kA, {insert_text(4, "ef")});
  h.oplog.insert_new_change(c3, false);
  const VersionVector v3 = h.vv();

  RichtextDiffCalculator calc;
  calc.start_tracking(h.oplog, v1, DiffMode::kCheckout);
  ASSERT_THAT(feed(calc, h.oplog, c2, &v1), IsOk());
  ASSERT_THAT(feed(calc, h.oplog, c3, &v2), IsOk());
  const auto& m = std::get<RichtextCrdtMode>(calc.mode());
  EXPECT_EQ(m.placeholder_vv, v1);

  // Between the placeholder's version and what the tracker holds: only a checkout.
  calc.start_tracking(h.oplog, v2, DiffMode::kCheckout);
  EXPECT_EQ(m.placeholder_vv, v1);
  EXPECT_EQ(m.tracker.applied_vv(), v3);
  EXPECT_EQ(m.tracker.current_vv(), v2);
  EXPECT_EQ(m.texts.len(), 4u);

  // Strictly before the placeholder's version: a fresh tracker.
  calc.start_tracking(h.oplog, VersionVector{{kA, 1}}, DiffMode::kCheckout);
  EXPECT_EQ(m.placeholder_vv, (VersionVector{{kA, 1}}));
  EXPECT_TRUE(m.tracker.applied_vv().empty());
  EXPECT_EQ(m.texts.len(), 0u);
  EXPECT_TRUE(m.styles.empty());
}

TEST(RichtextDiffCalculator, ADiffFromAVersionAheadOfTheTargetRebuildsFromTheJoin) {
  TextHistory h;
  h.add(kA, {insert_text(0, "ab")});
  const VersionVector v1 = h.vv();
  const Change c2 = h.make(kA, {insert_text(1, "xyz"), mark_start(0, 3), mark_end()});
  h.oplog.insert_new_change(c2, false);
  const VersionVector v2 = h.vv();

  RichtextDiffCalculator calc;
  calc.start_tracking(h.oplog, v1, DiffMode::kCheckout);
  ASSERT_THAT(feed(calc, h.oplog, c2, &v1), IsOk());
  const auto& m = std::get<RichtextCrdtMode>(calc.mode());
  EXPECT_EQ(m.texts.len(), 3u);  // the placeholder stands for "ab"

  // Forward from the replay base: the kept tracker answers.
  const CalcDiffOutput forth = diff_of(calc, h, v1, v2, v1);
  EXPECT_EQ(m.texts.len(), 3u);
  // Backward: from v2, ahead of v1; the tracker is rebuilt from the empty version up to v2.
  const CalcDiffOutput back = diff_of(calc, h, v2, v1, v1);
  EXPECT_EQ(m.texts.len(), 5u);
  EXPECT_EQ(m.tracker.applied_vv(), v2);

  auto full = h.diff_once(VersionVector(), v2);
  ASSERT_THAT(full, IsOk());
  TextState state;
  ASSERT_TRUE(state.apply(full.value(), h.text));
  const std::string at_v2 = state.describe();
  ASSERT_TRUE(state.apply(back.diff, back.mode));
  EXPECT_EQ(state.describe(), "a@1.0:0 b@1.1:1 ");
  ASSERT_TRUE(state.apply(forth.diff, forth.mode));
  EXPECT_EQ(state.describe(), at_v2);
}

TEST(RichtextDiffCalculator, ShallowHistoriesClampPositionsPastTheText) {
  TextHistory full;
  full.add(kA, {insert_text(0, "abcd")});
  const Frontiers root = full.oplog.dag().frontiers();
  full.add(kA, {insert_text(4, "ef")});
  richtext_calc_test::ShallowText shallow(full, root);
  ASSERT_TRUE(shallow.oplog.dag().is_shallow());

  // Seeded from the root state: its four characters, the tracker at the root's version.
  RichtextCrdtMode m;
  ASSERT_THAT(RichtextDiffCalculator::seed_tracker_from_shallow_root(
                  shallow.text, shallow.oplog, m.tracker, m.styles, shallow.root_vv),
              IsOk());
  EXPECT_EQ(visible_units(m.tracker), "0@0 1@1 2@2 3@3 ");
  EXPECT_EQ(m.tracker.applied_vv(), (VersionVector{{kA, 4}}));

  // An insert at 10 of a text of four goes to its end; a complete history refuses it.
  TextHistory other;
  const Change far = other.make(kB, {insert_text(10, "zz")});
  ASSERT_THAT(feed_tracker(shallow.oplog, m, far), IsOk());
  EXPECT_EQ(m.tracker.rope().len(), 6u);
  std::optional<ID> last;
  for (const richtext::FugueSpan& s : m.tracker.rope().tree()) last = s.id.id();
  EXPECT_EQ(last, (ID{kB, 0}));

  RichtextCrdtMode n;
  n.tracker = richtext::Tracker();
  ASSERT_THAT(feed_tracker(full.oplog, n, full.make(kA, {insert_text(0, "abcd")})), IsOk());
  EXPECT_THAT(feed_tracker(full.oplog, n, far),
              testing::IsErr(QuomError{QuomError::DecodeDataCorruptionError{}}));
}

TEST(RichtextDiffCalculator, AStyleEndFindsItsStyleInTheHistoryOrTheShallowRoot) {
  TextHistory full;
  const Change c = full.make(kA, {insert_text(0, "ab"), mark_start(0, 2), mark_end()});
  full.oplog.insert_new_change(c, false);
  const Op& end_op = c.ops.back();
  const RichOp end = RichOp::borrowed(c, end_op, 0, 1);
  // From the StyleStart right before it in the history.
  auto in_history = RichtextDiffCalculator::style_for_end_anchor(full.oplog, end);
  ASSERT_THAT(in_history, IsOk());
  ASSERT_TRUE(in_history.value().has_value());
  EXPECT_EQ(in_history.value()->style->id(), (ID{kA, 2}));
  EXPECT_EQ(in_history.value()->end, 2u);

  // Cut at the StyleEnd: its StyleStart is trimmed, and the root state's End anchor (at entity
  // position 3) gives the style and the end 2.
  full.add(kA, {insert_text(0, "x")});
  richtext_calc_test::ShallowText shallow(full, Frontiers(ID{kA, 3}));
  ASSERT_TRUE(shallow.oplog.dag().is_shallow());
  auto in_root = RichtextDiffCalculator::style_for_end_anchor(shallow.oplog, end);
  ASSERT_THAT(in_root, IsOk());
  ASSERT_TRUE(in_root.value().has_value());
  EXPECT_EQ(*in_root.value()->style, *in_history.value()->style);
  EXPECT_EQ(in_root.value()->end, 2u);

  // Nowhere: none.
  TextHistory other;
  const Change lone = other.make(kB, {mark_end()});
  auto nowhere = RichtextDiffCalculator::style_for_end_anchor(
      shallow.oplog, RichOp::borrowed(lone, lone.ops.back(), 0, 1));
  ASSERT_THAT(nowhere, IsOk());
  EXPECT_FALSE(nowhere.value().has_value());
}

}  // namespace richtext_diff_calculator_test_local
}  // namespace
}  // namespace quom
