// Received text history that contradicts itself: well-formed changes whose positions, deletions or
// style ends do not fit the history they claim end the calculation with
// DecodeDataCorruptionError, and the import rolls back; a random stream of such changes never
// stops the process.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/diff_calc/richtext_diff_calculator.h"
#include "quom-internal/diff_calc/tests/richtext_calc_test_util.h"
#include "quom-internal/encoding/apply_decoded_changes.h"

namespace quom {
namespace {
namespace richtext_diff_error_test_local {

using richtext_calc_test::delete_text;
using richtext_calc_test::insert_text;
using richtext_calc_test::mark_end;
using richtext_calc_test::mark_start;
using richtext_calc_test::ShallowText;
using richtext_calc_test::TextHistory;
using richtext_calc_test::TextState;
using testing::IsErr;
using testing::IsOk;

constexpr PeerID kA = 1;
constexpr PeerID kB = 2;

const QuomError kCorrupt{QuomError::DecodeDataCorruptionError{}};

// A document receiving changes: its op log, its state, and an import that rolls back when the
// diff of the imported changes fails.
struct Receiver {
  TextHistory h;
  Configure config;
  std::shared_ptr<QuomDocInner> doc = std::make_shared<QuomDocInner>();
  DocState doc_state{h.arena, config, std::make_shared<std::atomic<PeerID>>(9), doc};
  TextState text;

  Result<void, QuomError> import(std::vector<Change> changes) {
    const VersionVector before = h.vv();
    h.oplog.begin_import_rollback_with_arena(h.arena.checkpoint_for_rollback());
    auto applied = apply_decoded_changes_to_oplog(h.oplog, std::move(changes));
    Result<DiffCalcResult, QuomError> r =
        applied.ok() ? h.diff_once(before, h.vv())
                     : Result<DiffCalcResult, QuomError>(err(std::move(applied).error()));
    // The state refuses a diff that does not fit it (validation), before anything changes.
    if (r.ok() && !text.apply(r.value(), h.text)) r = err(QuomError::DecodeError{"refused"});
    if (!r.ok()) {
      h.oplog.rollback_import(doc_state);
      EXPECT_EQ(h.vv(), before);
      return err(std::move(r).error());
    }
    h.oplog.commit_import_rollback();
    return {};
  }
};

struct Case {
  std::string_view name;
  // Changes of A (the base, imported first) and of B on A's last change (imported after).
  std::vector<std::vector<RawListOp>> base;
  std::vector<std::vector<RawListOp>> bad;
  // The calculator refuses the history itself; otherwise its delta does not fit the text, and
  // the state's validation refuses it.
  bool calculator_refuses = true;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"insert past the text", {{insert_text(0, "ab")}}, {{insert_text(5, "x")}}, false},
      {"delete past the text", {{insert_text(0, "ab")}}, {{delete_text(1, 5, ID{kA, 1})}}, false},
      // Longer than the placeholder a tracker starts with.
      {"oversized delete", {{insert_text(0, "ab")}}, {{delete_text(0, 0x7FFFFF00, ID{kA, 0})}}},
      {"lone StyleEnd", {{insert_text(0, "ab")}}, {{mark_end()}}},
      // The StyleEnd at B1 follows B0, a text insert.
      {"StyleEnd after a text insert",
       {{insert_text(0, "ab")}},
       {{insert_text(0, "x")}, {mark_end()}}},
      // The StyleEnd at B2 closes nothing: the op before it is a text insert, B0 a style.
      {"StyleEnd not right after its start",
       {{insert_text(0, "ab")}},
       {{mark_start(0, 1), insert_text(0, "x"), mark_end()}}},
      // A's pending StyleStart is not B's.
      {"StyleEnd of another peer's start",
       {{insert_text(0, "ab"), mark_start(0, 2)}},
       {{mark_end()}}},
  };
  return kCases;
}

// The base and the bad changes of a case, made in `h`.
std::pair<std::vector<Change>, std::vector<Change>> make_case(TextHistory& h, const Case& c) {
  std::vector<Change> base, bad;
  for (const auto& ops : c.base) {
    base.push_back(h.make(kA, ops));
    h.oplog.insert_new_change(base.back(), false);
  }
  for (const auto& ops : c.bad) {
    bad.push_back(h.make(kB, ops));
    h.oplog.insert_new_change(bad.back(), false);
  }
  return {base, bad};
}

TEST(RichtextDiffErrors, InconsistentChangesFailTheImportWhichRollsBack) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TextHistory maker;
    auto [base, bad] = make_case(maker, c);
    Receiver r;
    ASSERT_THAT(r.import(base), IsOk());
    const std::string before = r.text.describe();
    const Result<void, QuomError> imported = r.import(bad);
    EXPECT_FALSE(imported.ok());
    if (c.calculator_refuses && c.name != "oversized delete") {
      EXPECT_THAT(imported, IsErr(kCorrupt));
    }
    EXPECT_EQ(r.text.describe(), before);
    // The same history checked out with a kept calculator, in CRDT mode.
    DiffCalculator kept = DiffCalculator::kept();
    auto checkout = maker.diff(kept, VersionVector(), maker.vv());
    if (c.calculator_refuses) {
      EXPECT_THAT(checkout, IsErr(kCorrupt));
      EXPECT_EQ(kept.container_count(), 0u);
    } else {
      ASSERT_THAT(checkout, IsOk());
      TextState state;
      EXPECT_FALSE(state.apply(checkout.value(), maker.text));
    }
  }
}

TEST(RichtextDiffErrors, InconsistentChangesFailALinearPass) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TextHistory h;
    auto [base, bad] = make_case(h, c);
    RichtextDiffCalculator calc;
    calc.start_tracking(h.oplog, VersionVector(), DiffMode::kLinear);
    Result<void, QuomError> fed;
    for (const std::vector<Change>* list : {&base, &bad}) {
      for (const Change& ch : *list) {
        for (const Op& op : ch.ops) {
          if (fed.ok())
            fed = calc.apply_change(h.oplog, RichOp::borrowed(ch, op, 0, op.atom_len()), nullptr);
        }
      }
    }
    // Positions past the text are left to the state's validation of the delta.
    if (!c.calculator_refuses || c.name == "oversized delete") {
      ASSERT_THAT(fed, IsOk());
      auto out = calc.calculate_diff(h.text, h.oplog,
                                     DiffCalcVersionInfo{VersionVector(), h.vv(), Frontiers(),
                                                         Frontiers(), VersionVector(), false},
                                     nullptr);
      ASSERT_THAT(out, IsOk());
      TextState state;
      EXPECT_FALSE(state.apply(out.value().diff, out.value().mode));
      continue;
    }
    EXPECT_THAT(fed, IsErr(kCorrupt));
  }
}

// A shallow copy whose root state does not fit its history: unknown content that a diff brings
// back must come from text of the root state or the history.
TEST(RichtextDiffErrors, ARootStateThatContradictsTheHistoryFailsTheDiff) {
  struct RootCase {
    std::string_view name;
    std::vector<RawListOp> root_change;  // the change of A at the root
    // The root state's text chunks: (text, first counter).
    std::vector<std::pair<std::string, Counter>> root_text;
  };
  const RootCase kRootCases[] = {
      // A2 is a style start in the history, text in the root state.
      {"text at the id of a style start", {mark_start(0, 2)}, {{"ab", 0}, {"Z", 2}}},
      // Two stored chunks claim A1.
      {"overlapping stored chunks", {insert_text(2, "c")}, {{"abc", 0}, {"xy", 1}}},
  };
  for (const RootCase& c : kRootCases) {
    SCOPED_TRACE(c.name);
    TextHistory full;
    full.add(kA, {insert_text(0, "ab")});
    full.add(kA, c.root_change);
    const Frontiers root = full.oplog.dag().frontiers();
    // A's delete of the root's first three units, whatever they are.
    full.add(kA, {delete_text(0, 3, ID{kA, 0})});
    std::vector<richtext::RichtextStateChunk> chunks;
    for (const auto& [text, counter] : c.root_text) {
      chunks.push_back(*richtext::RichtextStateChunk::try_new(
          full.arena.alloc_str_with_slice(text).slice,
          IdFull{kA, static_cast<Lamport>(counter), counter}));
    }
    ShallowText shallow(full, root, chunks);
    DiffCalculator kept = DiffCalculator::kept();
    EXPECT_THAT(shallow.diff(kept, full.vv(), shallow.root_vv), IsErr(kCorrupt));
  }
}

TEST(RichtextDiffErrors, RandomInconsistentImportsNeverStopTheProcess) {
  std::mt19937 rng(7);
  Receiver r;
  TextHistory maker;
  std::vector<Change> base;
  for (int i = 0; i < 4; ++i) {
    base.push_back(maker.make(kA, {insert_text(0, "abc"), mark_start(0, 2), mark_end()}));
    maker.oplog.insert_new_change(base.back(), false);
  }
  ASSERT_THAT(r.import(base), IsOk());
  std::vector<VersionVector> versions{r.h.vv()};
  int failed = 0;
  for (int step = 0; step < 300; ++step) {
    const auto len = static_cast<uint32_t>(r.text.state().len_entity());
    const PeerID peer = 2 + rng() % 3;
    std::vector<RawListOp> ops;
    for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
      const uint32_t pos = rng() % (len + 6);
      const ID target{1 + rng() % 4, static_cast<Counter>(rng() % 40)};
      switch (rng() % 6) {
        case 0:
          ops.push_back(insert_text(pos, "q"));
          break;
        case 1:
          ops.push_back(delete_text(pos, 1 + rng() % (len + 6), target));
          break;
        case 2:
          ops.push_back(delete_text(pos, -static_cast<int64_t>(1 + rng() % (pos + 1)), target));
          break;
        case 3:
          ops.push_back(mark_end());
          break;
        case 4:
          ops.push_back(mark_start(pos, pos + rng() % 6));
          break;
        default:
          ops.push_back(mark_start(std::min(pos, len), std::min(pos, len)));
          ops.push_back(mark_end());
          break;
      }
    }
    // On a random earlier version now and then, so that the import is concurrent.
    VersionVector on = rng() % 4 == 0 ? versions[rng() % versions.size()] : r.h.vv();
    if (r.h.vv().get(peer) > 0) on.set(peer, r.h.vv().get(peer));  // after its own last op
    Change c = r.h.make(peer, ops, r.h.frontiers_of(on));
    if (r.import({std::move(c)}).ok()) {
      versions.push_back(r.h.vv());
    } else {
      ++failed;
    }
    if (step % 10 == 0) {
      DiffCalculator kept = DiffCalculator::kept();
      const VersionVector& from = versions[rng() % versions.size()];
      (void)r.h.diff(kept, from, r.h.vv());
      (void)r.h.diff(kept, r.h.vv(), from);
    }
  }
  // Both kinds of answer happened.
  EXPECT_GT(failed, 0);
  EXPECT_GT(versions.size(), 1u);
}

}  // namespace richtext_diff_error_test_local
}  // namespace
}  // namespace quom
