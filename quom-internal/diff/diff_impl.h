// Whole-text diff: turns an old text into a new one with few, long runs of insertions and
// deletions.
//
//   std::u32string old_text = U"abc", new_text = U"axc";
//   DiagonalArrays v(old_text.size(), new_text.size());
//   MyReceiver r;  // has insert(old_index, new_index, count) and del(old_index, count)
//   conquer(DiffHandlerRef(r), /*cost_search=*/true, DiffDeadline{}, old_text, {0, 3}, new_text,
//           {0, 3}, v);
//   // r saw del(1, 1), then insert(2, 1, 1)
//
// The common prefix and suffix are cut first. A small remaining difference (the product of the two
// lengths below 16,384) may be searched by cost, which prefers few long runs; everything else goes
// to a linear-space middle-snake search that splits the ranges and recurses. Reports arrive in
// non-decreasing old index, so a receiver can apply them with one running offset. A DiffBudget
// bounds the middle-snake search's work, whatever the texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quom::diff {

// A half-open range [start, end) of one of the two arrays.
struct IndexRange {
  size_t start = 0;
  size_t end = 0;
  size_t size() const { return end - start; }
};

// A receiver of the diff's reports, borrowed for one call. `H` needs
//   insert(old_index, new_index, count): new[new_index, new_index + count) goes in at old_index;
//   del(old_index, count): old[old_index, old_index + count) is removed.
// (`del` stands for the receiver's delete, a reserved word here.)
class DiffHandlerRef {
 public:
  template <class H>
  explicit DiffHandlerRef(H& handler)
      : self_(&handler),
        insert_([](void* s, size_t old_index, size_t new_index, size_t count) {
          static_cast<H*>(s)->insert(old_index, new_index, count);
        }),
        del_([](void* s, size_t old_index, size_t count) {
          static_cast<H*>(s)->del(old_index, count);
        }) {}

  void insert(size_t old_index, size_t new_index, size_t count) const {
    insert_(self_, old_index, new_index, count);
  }
  void del(size_t old_index, size_t count) const { del_(self_, old_index, count); }

 private:
  void* self_;
  void (*insert_)(void*, size_t, size_t, size_t);
  void (*del_)(void*, size_t, size_t);
};

// Milliseconds since the Unix epoch on the wall clock: whole seconds × 1000 plus the nanoseconds
// divided by 1,000,000, in integers, then as a double.
double unix_millis_now();

// The optional time limit of one diff. With a limit, the middle-snake search reads `now_ms` once
// per diagonal and stops when now − start is strictly greater than the limit. The cost search
// never reads the clock.
struct DiffDeadline {
  std::optional<double> limit_ms;
  double start_ms = 0;
  double (*now_ms)() = &unix_millis_now;

  bool exceeded() const { return limit_ms && now_ms() - start_ms > *limit_ms; }
};

// A bound on the work of one diff's middle-snake searches, shared by all its recursive calls and
// counted in diagonals visited plus scalars passed along them, so that where it cuts depends on
// the texts alone and not on the machine or its load. Once it is spent, every range still to be
// searched is reported as one deletion and one insertion of what lies between its equal ends: the
// script still turns the old text into the new one, only less minimally. Cost of a search that
// stays within it: about one unit per step of the classic O((N + M)·D) bound.
class DiffBudget {
 public:
  // No bound.
  DiffBudget() = default;
  explicit DiffBudget(uint64_t units) : left_(units) {}

  // Takes `units`; false when that passes the bound, and on every call after.
  bool spend(uint64_t units) {
    if (spent_) return false;
    if (!left_) return true;
    if (units > *left_) {
      spent_ = true;
      return false;
    }
    *left_ -= units;
    return true;
  }
  bool spent() const { return spent_; }

 private:
  std::optional<uint64_t> left_;
  bool spent_ = false;
};

// The forward and backward diagonal arrays of the middle-snake search, allocated once for the
// whole texts and reused by every recursive call: 2·(D + 1) entries each with D = ⌈(N + M) / 2⌉,
// diagonal k stored at k + D + 1.
class DiagonalArrays {
 public:
  DiagonalArrays(size_t old_len, size_t new_len);

  std::vector<std::ptrdiff_t>& vf() { return vf_; }
  std::vector<std::ptrdiff_t>& vb() { return vb_; }
  std::ptrdiff_t offset() const { return offset_; }

 private:
  std::ptrdiff_t offset_;
  std::vector<std::ptrdiff_t> vf_;
  std::vector<std::ptrdiff_t> vb_;
};

enum class DiffOutcome { kDone, kTimedOut };

// Number of equal scalars at the starts of a and b.
size_t common_prefix_len(std::span<const char32_t> a, std::span<const char32_t> b);
// Number of equal scalars at the ends of a and b.
size_t common_suffix_len(std::span<const char32_t> a, std::span<const char32_t> b);

// Diffs old[old_range] against new[new_range], reporting to `handler`. Returns kTimedOut as soon
// as the deadline passes; reports made before then stay made. The search spends `budget`, and
// with it spent replaces the rest of each range whole (DiffBudget); without one it has no bound.
// REQUIRES: the ranges lie inside their arrays; `v` was made for arrays at least this long.
DiffOutcome conquer(DiffHandlerRef handler, bool cost_search, const DiffDeadline& deadline,
                    std::span<const char32_t> old_text, IndexRange old_range,
                    std::span<const char32_t> new_text, IndexRange new_range, DiagonalArrays& v,
                    DiffBudget& budget);
DiffOutcome conquer(DiffHandlerRef handler, bool cost_search, const DiffDeadline& deadline,
                    std::span<const char32_t> old_text, IndexRange old_range,
                    std::span<const char32_t> new_text, IndexRange new_range, DiagonalArrays& v);

}  // namespace quom::diff
