#include "quom-internal/diff/diff_impl.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quom-internal/diff/cost_search.h"

namespace quom::diff {
namespace {
namespace diff_impl_test_local {

struct Report {
  char kind;  // 'i' or 'd'
  size_t old_index;
  size_t new_index;  // insert only
  size_t count;
  friend bool operator==(const Report&, const Report&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Report& r) {
    if (r.kind == 'd') return os << "delete(" << r.old_index << ", " << r.count << ")";
    return os << "insert(" << r.old_index << ", " << r.new_index << ", " << r.count << ")";
  }
};
Report ins(size_t o, size_t n, size_t c) {
  return {'i', o, n, c};
}
Report del(size_t o, size_t c) {
  return {'d', o, 0, c};
}

struct Recorder {
  std::vector<Report> reports;
  void insert(size_t o, size_t n, size_t c) { reports.push_back(ins(o, n, c)); }
  void del(size_t o, size_t c) { reports.push_back(Report{'d', o, 0, c}); }
};

struct DiffRun {
  std::vector<Report> reports;
  DiffOutcome outcome;
};

DiffRun run_diff(std::u32string_view old_text, std::u32string_view new_text, bool cost_search,
                 const DiffDeadline& deadline = {}, DiffBudget budget = {}) {
  Recorder r;
  DiagonalArrays v(old_text.size(), new_text.size());
  std::span<const char32_t> o(old_text.data(), old_text.size());
  std::span<const char32_t> n(new_text.data(), new_text.size());
  DiffOutcome outcome = conquer(DiffHandlerRef(r), cost_search, deadline, o, {0, o.size()}, n,
                                {0, n.size()}, v, budget);
  return {std::move(r.reports), outcome};
}

// Applies reports in order with one running position, as the text hook does: an insertion at an
// old index inside the deletion just reported goes where that deletion was.
std::u32string apply(std::u32string_view old_text, std::u32string_view new_text,
                     const std::vector<Report>& reports) {
  std::u32string out(old_text);
  size_t last_old = 0;
  size_t pos = 0;
  for (const Report& r : reports) {
    if (r.kind == 'd') {
      pos += r.old_index - last_old;
      out.erase(pos, r.count);
      last_old = r.old_index + r.count;
    } else {
      if (r.old_index > last_old) {
        pos += r.old_index - last_old;
        last_old = r.old_index;
      }
      out.insert(pos, new_text.substr(r.new_index, r.count));
      pos += r.count;
    }
  }
  return out;
}

// Reports come in non-decreasing old index, never empty, inside both texts, and rebuild the new
// text from the old.
void expect_valid_script(std::u32string_view old_text, std::u32string_view new_text,
                         const std::vector<Report>& reports) {
  size_t last_old = 0;
  for (const Report& r : reports) {
    EXPECT_GE(r.old_index, last_old) << r;
    EXPECT_GT(r.count, 0u) << r;
    if (r.kind == 'd') {
      EXPECT_LE(r.old_index + r.count, old_text.size()) << r;
    } else {
      EXPECT_LE(r.old_index, old_text.size()) << r;
      EXPECT_LE(r.new_index + r.count, new_text.size()) << r;
    }
    last_old = r.old_index;
  }
  EXPECT_EQ(apply(old_text, new_text, reports), new_text);
}

TEST(Conquer, ReportsTheScriptsOfSmallTexts) {
  struct Case {
    std::string_view name;
    std::u32string_view old_text;
    std::u32string_view new_text;
    std::vector<Report> expected;
  };
  const Case kCases[] = {
      {"equal texts", U"same text", U"same text", {}},
      {"both empty", U"", U"", {}},
      {"empty old", U"", U"hello", {ins(0, 0, 5)}},
      {"empty new", U"hello", U"", {del(0, 5)}},
      {"pure insertion inside", U"ac", U"abbc", {ins(1, 1, 2)}},
      {"pure deletion inside", U"abbc", U"ac", {del(1, 2)}},
      {"one replaced", U"abc", U"axc", {del(1, 1), ins(2, 1, 1)}},
      {"swap keeps the b", U"ab", U"ba", {del(0, 1), ins(2, 1, 1)}},
      {"long runs beat kept singles", U"abcdef", U"axcxex", {del(1, 5), ins(6, 1, 5)}},
      {"beyond the basic plane", U"a\U0001F600c", U"a\U0001F601c", {del(1, 1), ins(2, 1, 1)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DiffRun run = run_diff(c.old_text, c.new_text, /*cost_search=*/true);
    EXPECT_EQ(run.outcome, DiffOutcome::kDone);
    EXPECT_EQ(run.reports, c.expected);
    expect_valid_script(c.old_text, c.new_text, run.reports);
  }
}

TEST(Conquer, WithoutCostSearchEmptySidesAreStillOneReport) {
  EXPECT_EQ(run_diff(U"", U"abc", false).reports, std::vector<Report>{ins(0, 0, 3)});
  EXPECT_EQ(run_diff(U"abc", U"", false).reports, std::vector<Report>{del(0, 3)});
  EXPECT_TRUE(run_diff(U"abc", U"abc", false).reports.empty());
  DiffRun run = run_diff(U"abcdef", U"axcxex", false);
  expect_valid_script(U"abcdef", U"axcxex", run.reports);
  // The middle-snake search keeps the equal c and e.
  EXPECT_EQ(run.reports.size(), 6u);
}

TEST(CostSearch, GivesUpPastTheEntryBound) {
  // No scalar matches: every point of the 101 × 101 grid is cheaper than the end, so the search
  // outgrows 10,000 entries.
  std::u32string a(100, U'a');
  std::u32string b(100, U'b');
  EXPECT_EQ(cost_search(a, b), std::nullopt);
  // A narrow difference stays far below the bound. With the equal ends left in, the queue's tie
  // order puts the insertion first here.
  auto runs = cost_search(std::u32string_view(U"xay"), std::u32string_view(U"xby"));
  ASSERT_TRUE(runs.has_value());
  EXPECT_EQ(*runs, (std::vector<PathRun>{{Direction::kEqual, 1},
                                         {Direction::kInsert, 1},
                                         {Direction::kDelete, 1},
                                         {Direction::kEqual, 1}}));
  // And conquer falls back to the middle-snake search on the same ranges.
  DiffRun run = run_diff(a, b, true);
  EXPECT_EQ(run.outcome, DiffOutcome::kDone);
  expect_valid_script(a, b, run.reports);
}

// A fake wall clock: counts its reads, and from read `jump_at` on answers `late`.
struct FakeClock {
  static inline int reads = 0;
  static inline int jump_at = 1 << 30;
  static inline double early = 1000;
  static inline double late = 1000;
  static double now() { return ++reads >= jump_at ? late : early; }
  static void reset(double early_ms, double late_ms, int jump) {
    reads = 0;
    early = early_ms;
    late = late_ms;
    jump_at = jump;
  }
};

TEST(Conquer, CostSearchOnlyBelowTheProductBound) {
  // No common prefix or suffix, a long equal middle: cheap for the cost search, which never reads
  // the clock; the middle-snake search reads it once per diagonal.
  struct Case {
    std::string_view name;
    size_t old_middle;
    size_t new_middle;
    bool expect_clock;
  };
  const Case kCases[] = {
      {"128 by 128 goes to the middle snake", 126, 126, true},
      {"127 by 129 goes to the cost search", 125, 127, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::u32string old_text = U"b" + std::u32string(c.old_middle, U'a') + U"c";
    std::u32string new_text = U"d" + std::u32string(c.new_middle, U'a') + U"e";
    FakeClock::reset(1000, 1000, 1 << 30);
    DiffDeadline deadline{5.0, 1000, &FakeClock::now};
    DiffRun run = run_diff(old_text, new_text, true, deadline);
    EXPECT_EQ(run.outcome, DiffOutcome::kDone);
    EXPECT_EQ(FakeClock::reads > 0, c.expect_clock);
    expect_valid_script(old_text, new_text, run.reports);
  }
}

TEST(Conquer, TimeLimitStopsOnlyWhenStrictlyExceeded) {
  std::mt19937 rng(7);
  std::u32string old_text, new_text;
  for (int i = 0; i < 400; ++i) {
    old_text.push_back(U'a' + rng() % 4);
    new_text.push_back(U'a' + rng() % 4);
  }
  // Elapsed time equal to the limit: the search goes on to the end.
  FakeClock::reset(1005, 1005, 1 << 30);
  DiffRun equal = run_diff(old_text, new_text, false, DiffDeadline{5.0, 1000, &FakeClock::now});
  EXPECT_EQ(equal.outcome, DiffOutcome::kDone);
  expect_valid_script(old_text, new_text, equal.reports);
  const int reads_of_full_run = FakeClock::reads;
  ASSERT_GT(reads_of_full_run, 10);

  // One millisecond more, part way through: timed out, with fewer reports than the full run.
  FakeClock::reset(1005, 1005.5, reads_of_full_run / 2);
  DiffRun late = run_diff(old_text, new_text, false, DiffDeadline{5.0, 1000, &FakeClock::now});
  EXPECT_EQ(late.outcome, DiffOutcome::kTimedOut);
  EXPECT_EQ(FakeClock::reads, reads_of_full_run / 2);
  EXPECT_LT(late.reports.size(), equal.reports.size());
  for (size_t i = 0; i < late.reports.size(); ++i) EXPECT_EQ(late.reports[i], equal.reports[i]);

  // Without a limit the clock is never read.
  FakeClock::reset(0, 1e12, 1);
  DiffRun no_limit =
      run_diff(old_text, new_text, false, DiffDeadline{std::nullopt, 0, &FakeClock::now});
  EXPECT_EQ(no_limit.outcome, DiffOutcome::kDone);
  EXPECT_EQ(FakeClock::reads, 0);
}

TEST(Conquer, ASpentBudgetReplacesWhatIsLeftWhole) {
  std::mt19937 rng(11);
  std::u32string old_text, new_text;
  for (int i = 0; i < 3000; ++i) {
    old_text.push_back(U'a' + rng() % 4);
    new_text.push_back(U'a' + rng() % 4);
  }
  const std::u32string prefix = U"same start ", suffix = U" same end";
  const std::u32string o = prefix + old_text + suffix, n = prefix + new_text + suffix;
  for (bool cost : {true, false}) {
    SCOPED_TRACE(cost ? "cost search on" : "cost search off");
    const DiffRun unbounded = run_diff(o, n, cost);
    // No work at all: the middle between the equal ends is one deletion and one insertion.
    const DiffRun none = run_diff(o, n, cost, {}, DiffBudget(0));
    EXPECT_EQ(none.outcome, DiffOutcome::kDone);
    EXPECT_EQ(none.reports,
              (std::vector<Report>{del(prefix.size(), old_text.size()),
                                   ins(prefix.size(), prefix.size(), new_text.size())}));
    // Any bound gives a script that still rebuilds the new text, never more reports than the
    // search without one, and always the same reports for the same bound.
    for (uint64_t units : {1, 100, 10'000, 200'000}) {
      SCOPED_TRACE(units);
      const DiffRun bounded = run_diff(o, n, cost, {}, DiffBudget(units));
      EXPECT_EQ(bounded.outcome, DiffOutcome::kDone);
      expect_valid_script(o, n, bounded.reports);
      EXPECT_LE(bounded.reports.size(), unbounded.reports.size());
      EXPECT_EQ(run_diff(o, n, cost, {}, DiffBudget(units)).reports, bounded.reports);
    }
    // A bound the search stays within changes nothing.
    EXPECT_EQ(run_diff(o, n, cost, {}, DiffBudget(uint64_t{1} << 40)).reports, unbounded.reports);
  }
  // Small differences never reach the middle-snake search's bound.
  EXPECT_EQ(run_diff(U"abc", U"axc", true, {}, DiffBudget(0)).reports,
            (std::vector<Report>{del(1, 1), ins(2, 1, 1)}));
}

TEST(CommonAffixes, CountExactlyAcrossBlocks) {
  for (size_t len : {0, 1, 7, 8, 9, 16, 17, 40}) {
    std::u32string base;
    for (size_t i = 0; i < len; ++i) base.push_back(U'a' + i % 26);
    EXPECT_EQ(common_prefix_len(base, base), len);
    EXPECT_EQ(common_suffix_len(base, base), len);
    for (size_t at = 0; at < len; ++at) {
      SCOPED_TRACE(testing::Message() << "len " << len << " mismatch at " << at);
      std::u32string other = base;
      other[at] = U'#';
      EXPECT_EQ(common_prefix_len(base, other), at);
      EXPECT_EQ(common_suffix_len(base, other), len - 1 - at);
      // Different lengths compare from their own ends.
      std::u32string longer = U"zz" + other;
      EXPECT_EQ(common_suffix_len(base, longer), len - 1 - at);
    }
  }
}

TEST(Conquer, RandomScriptsAreOrderedAndRebuildTheNewText) {
  struct Config {
    std::string_view name;
    size_t max_len;
    unsigned alphabet;
    bool cost_search;
  };
  const Config kConfigs[] = {
      {"tiny, two letters, cost", 8, 2, true},       {"tiny, two letters, myers", 8, 2, false},
      {"short, four letters, cost", 40, 4, true},    {"short, four letters, myers", 40, 4, false},
      {"medium, many letters, cost", 300, 30, true}, {"medium, two letters, myers", 300, 2, false},
  };
  std::mt19937 rng(42);
  for (const Config& c : kConfigs) {
    SCOPED_TRACE(c.name);
    for (int iter = 0; iter < 300; ++iter) {
      std::u32string old_text, new_text;
      size_t n = rng() % (c.max_len + 1);
      for (size_t i = 0; i < n; ++i) old_text.push_back(U'a' + rng() % c.alphabet);
      // The new text is an edit of the old one, or unrelated.
      if (rng() % 4 == 0) {
        size_t m = rng() % (c.max_len + 1);
        for (size_t i = 0; i < m; ++i) new_text.push_back(U'a' + rng() % c.alphabet);
      } else {
        new_text = old_text;
        for (int e = rng() % 5; e > 0; --e) {
          size_t pos = new_text.empty() ? 0 : rng() % (new_text.size() + 1);
          if (rng() % 2 && pos < new_text.size()) {
            new_text.erase(pos, 1 + rng() % 3);
          } else {
            new_text.insert(pos, std::u32string(1 + rng() % 3, U'a' + rng() % c.alphabet));
          }
        }
      }
      DiffRun run = run_diff(old_text, new_text, c.cost_search);
      ASSERT_EQ(run.outcome, DiffOutcome::kDone);
      expect_valid_script(old_text, new_text, run.reports);
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(Conquer, LargeTextsWithScatteredEdits) {
  std::mt19937 rng(3);
  std::u32string old_text;
  for (int i = 0; i < 20000; ++i) old_text.push_back(U'a' + rng() % 26);
  std::u32string new_text = old_text;
  for (int e = 0; e < 200; ++e) new_text[rng() % new_text.size()] = U'A' + rng() % 26;
  for (bool cost : {true, false}) {
    SCOPED_TRACE(cost ? "cost search on" : "cost search off");
    DiffRun run = run_diff(old_text, new_text, cost);
    EXPECT_EQ(run.outcome, DiffOutcome::kDone);
    expect_valid_script(old_text, new_text, run.reports);
  }
}

}  // namespace diff_impl_test_local
}  // namespace
}  // namespace quom::diff
