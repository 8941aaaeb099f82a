#include "quom_rle/rle_vec.h"

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quom {
namespace {
namespace rle_vec_test_local {

// A run of consecutive integers [start, start + len).
struct IntRun {
  int64_t start = 0;
  size_t len = 0;

  size_t atom_len() const { return len; }
  size_t content_len() const { return len; }
  bool is_mergable(const IntRun& next) const {
    return start + static_cast<int64_t>(len) == next.start;
  }
  void merge(const IntRun& next) { len += next.len; }
  IntRun slice(size_t from, size_t to) const {
    return {start + static_cast<int64_t>(from), to - from};
  }

  friend bool operator==(const IntRun&, const IntRun&) = default;
};

std::string debug_string(const IntRun& r) {
  return fmt::format("{}+{}", r.start, r.len);
}

static_assert(HasLength<IntRun> && Mergable<IntRun> && Sliceable<IntRun>);
static_assert(!Mergable<int>);

TEST(RleVec, PushMergesOnlyContinuingRuns) {
  RleVec<IntRun> v;
  EXPECT_FALSE(v.push({0, 2}));
  EXPECT_TRUE(v.push({2, 3}));
  EXPECT_FALSE(v.push({6, 1}));  // a gap of one
  EXPECT_FALSE(v.push({0, 1}));  // backwards
  EXPECT_TRUE(v.push({1, 1}));
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], (IntRun{0, 5}));
  EXPECT_EQ(v[1], (IntRun{6, 1}));
  EXPECT_EQ(v[2], (IntRun{0, 2}));
  EXPECT_EQ(debug_string(v), "RleVec { vec: [0+5, 6+1, 0+2] }");
}

TEST(RleVec, FirstElementNeedsNoHeap) {
  RleVec<IntRun> v;
  v.push({0, 1});
  for (int i = 1; i < 100; ++i) v.push({i, 1});
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v.back(), (IntRun{0, 100}));
  EXPECT_EQ(v.vec().capacity(), 1u);
}

// No two neighbours may be mergeable, and the atoms pushed come back in order.
TEST(RleVec, AgreesWithAPlainListOfAtoms) {
  std::mt19937 rng(7);
  RleVec<IntRun> v;
  std::vector<int64_t> atoms;
  int64_t next = 0;
  for (int i = 0; i < 2000; ++i) {
    if (rng() % 4 == 0) next = static_cast<int64_t>(rng() % 50);
    IntRun r{next, 1 + rng() % 4};
    for (size_t k = 0; k < r.len; ++k) atoms.push_back(r.start + static_cast<int64_t>(k));
    next = r.start + static_cast<int64_t>(r.len);
    v.push(r);
  }
  std::vector<int64_t> back;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) {
      EXPECT_FALSE(v[i - 1].is_mergable(v[i])) << i;
    }
    for (size_t k = 0; k < v[i].len; ++k) back.push_back(v[i].start + static_cast<int64_t>(k));
  }
  EXPECT_EQ(back, atoms);
}

// A run that owns a token, to see whether it was moved or copied.
struct OwnedRun {
  IntRun run;
  std::shared_ptr<int> token;

  size_t atom_len() const { return run.len; }
  size_t content_len() const { return run.len; }
  bool is_mergable(const OwnedRun& next) const { return run.is_mergable(next.run); }
  void merge(const OwnedRun& next) { run.merge(next.run); }
};

// Drain hands over the elements in order, each moved (no reference left behind in the vector),
// empties the vector and keeps it usable.
TEST(RleVec, DrainMovesEveryElementOutInOrder) {
  auto token = std::make_shared<int>(0);
  RleVec<OwnedRun> v;
  v.push({{0, 2}, token});
  v.push({{5, 1}, token});
  v.push({{9, 3}, token});
  ASSERT_EQ(v.size(), 3u);
  std::vector<OwnedRun> out;
  v.drain([&](OwnedRun&& r) { out.push_back(std::move(r)); });
  EXPECT_TRUE(v.empty());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].run, (IntRun{0, 2}));
  EXPECT_EQ(out[1].run, (IntRun{5, 1}));
  EXPECT_EQ(out[2].run, (IntRun{9, 3}));
  EXPECT_EQ(token.use_count(), 4);  // the three moved elements and ours
  EXPECT_FALSE(v.push({{1, 1}, token}));
  EXPECT_TRUE(v.push({{2, 1}, token}));
  EXPECT_EQ(v.size(), 1u);
}

}  // namespace rle_vec_test_local
}  // namespace
}  // namespace quom
