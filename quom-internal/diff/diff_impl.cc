#include "quom-internal/diff/diff_impl.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "base/panic.h"
#include "quom-internal/diff/cost_search.h"

namespace quom::diff {
namespace {
// The prefix and suffix scans compare blocks of this many scalars at once, then one by one.
constexpr size_t kBlock = 8;
}  // namespace

double unix_millis_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  int64_t millis = nanos / 1'000'000'000 * 1000 + nanos % 1'000'000'000 / 1'000'000;
  return static_cast<double>(millis);
}

DiagonalArrays::DiagonalArrays(size_t old_len, size_t new_len) {
  size_t d = (old_len + new_len + 1) / 2;
  offset_ = static_cast<std::ptrdiff_t>(d + 1);
  vf_.assign(2 * (d + 1), 0);
  vb_.assign(2 * (d + 1), 0);
}

size_t common_prefix_len(std::span<const char32_t> a, std::span<const char32_t> b) {
  const size_t limit = std::min(a.size(), b.size());
  size_t i = 0;
  while (i + kBlock <= limit && std::memcmp(&a[i], &b[i], kBlock * sizeof(char32_t)) == 0) {
    i += kBlock;
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

size_t common_suffix_len(std::span<const char32_t> a, std::span<const char32_t> b) {
  const size_t limit = std::min(a.size(), b.size());
  const char32_t* a_end = a.data() + a.size();
  const char32_t* b_end = b.data() + b.size();
  size_t s = 0;
  while (s + kBlock <= limit &&
         std::memcmp(a_end - s - kBlock, b_end - s - kBlock, kBlock * sizeof(char32_t)) == 0) {
    s += kBlock;
  }
  while (s < limit && *(a_end - 1 - s) == *(b_end - 1 - s)) ++s;
  return s;
}

namespace {

struct Split {
  size_t old_index;
  size_t new_index;
};
struct NoSnake {};
struct TimedOut {};
struct OverBudget {};
using SnakeResult = std::variant<Split, NoSnake, TimedOut, OverBudget>;

// The diagonal arrays indexed by diagonal k.
class Diagonals {
 public:
  Diagonals(std::vector<std::ptrdiff_t>& v, std::ptrdiff_t offset) : v_(v), offset_(offset) {}
  std::ptrdiff_t& operator[](std::ptrdiff_t k) { return v_[static_cast<size_t>(k + offset_)]; }
  size_t len() const { return v_.size(); }

 private:
  std::vector<std::ptrdiff_t>& v_;
  std::ptrdiff_t offset_;
};

// The middle snake of old[a0, a1) × new[b0, b1): searched from both ends at once until the two
// reaches overlap, in linear space.
SnakeResult find_middle_snake(std::span<const char32_t> old_text, IndexRange old_range,
                              std::span<const char32_t> new_text, IndexRange new_range,
                              DiagonalArrays& arrays, const DiffDeadline& deadline,
                              DiffBudget& budget) {
  using I = std::ptrdiff_t;
  const I n = static_cast<I>(old_range.size());
  const I m = static_cast<I>(new_range.size());
  const I delta = n - m;
  const bool odd = (delta & 1) != 0;
  Diagonals vf(arrays.vf(), arrays.offset());
  Diagonals vb(arrays.vb(), arrays.offset());
  vf[1] = 0;
  vb[1] = 0;
  const I d_max = (n + m + 1) / 2 + 1;
  if (static_cast<I>(vf.len()) < d_max) QUOM_PANIC("assertion failed: vf.len() >= d_max");
  if (static_cast<I>(vb.len()) < d_max) QUOM_PANIC("assertion failed: vb.len() >= d_max");

  auto old_at = [&](I x) { return old_text.subspan(old_range.start + x); };
  auto new_at = [&](I y) { return new_text.subspan(new_range.start + y); };
  // Most diagonals end at once: their first scalars are compared here, without a call.
  const char32_t* const old_start = old_text.data() + old_range.start;
  const char32_t* const new_start = new_text.data() + new_range.start;
  const char32_t* const old_end = old_text.data() + old_range.end;
  const char32_t* const new_end = new_text.data() + new_range.end;
  for (I d = 0; d < d_max; ++d) {
    for (I k = d; k >= -d; k -= 2) {
      I x = (k == -d || (k != d && vf[k - 1] < vf[k + 1])) ? vf[k + 1] : vf[k - 1] + 1;
      I y = x - k;
      const I x0 = x;
      const I y0 = y;
      if (x < n && y < m && old_start[x] == new_start[y]) {
        x += static_cast<I>(common_prefix_len(old_at(x).first(static_cast<size_t>(n - x)),
                                              new_at(y).first(static_cast<size_t>(m - y))));
      }
      if (!budget.spend(1 + static_cast<uint64_t>(x - x0))) return OverBudget{};
      vf[k] = x;
      if (odd && std::abs(k - delta) <= d - 1 && vf[k] + vb[delta - k] >= n) {
        return Split{old_range.start + static_cast<size_t>(x0),
                     new_range.start + static_cast<size_t>(y0)};
      }
      if (deadline.exceeded()) return TimedOut{};
    }
    for (I k = d; k >= -d; k -= 2) {
      I x = (k == -d || (k != d && vb[k - 1] < vb[k + 1])) ? vb[k + 1] : vb[k - 1] + 1;
      I y = x - k;
      I advance = 0;
      if (x < n && y < m && old_end[-x - 1] == new_end[-y - 1]) {
        advance = static_cast<I>(
            common_suffix_len(old_text.subspan(old_range.start, static_cast<size_t>(n - x)),
                              new_text.subspan(new_range.start, static_cast<size_t>(m - y))));
        x += advance;
        y += advance;
      }
      if (!budget.spend(1 + static_cast<uint64_t>(advance))) return OverBudget{};
      vb[k] = x;
      if (!odd && std::abs(k - delta) <= d && vb[k] + vf[delta - k] >= n) {
        return Split{old_range.end - static_cast<size_t>(x),
                     new_range.end - static_cast<size_t>(y)};
      }
      if (deadline.exceeded()) return TimedOut{};
    }
  }
  return NoSnake{};
}

void replay(DiffHandlerRef handler, const std::vector<PathRun>& runs, size_t a0, size_t b0) {
  size_t i = 0;
  size_t j = 0;
  for (const PathRun& run : runs) {
    switch (run.direction) {
      case Direction::kEqual:
        i += run.count;
        j += run.count;
        break;
      case Direction::kDelete:
        handler.del(a0 + i, run.count);
        i += run.count;
        break;
      case Direction::kInsert:
        handler.insert(a0 + i, b0 + j, run.count);
        j += run.count;
        break;
    }
  }
}

}  // namespace

DiffOutcome conquer(DiffHandlerRef handler, bool cost_search, const DiffDeadline& deadline,
                    std::span<const char32_t> old_text, IndexRange old_range,
                    std::span<const char32_t> new_text, IndexRange new_range, DiagonalArrays& v) {
  DiffBudget unbounded;
  return conquer(handler, cost_search, deadline, old_text, old_range, new_text, new_range, v,
                 unbounded);
}

DiffOutcome conquer(DiffHandlerRef handler, bool cost_search_on, const DiffDeadline& deadline,
                    std::span<const char32_t> old_text, IndexRange old_range,
                    std::span<const char32_t> new_text, IndexRange new_range, DiagonalArrays& v,
                    DiffBudget& budget) {
  QUOM_CHECK(old_range.start <= old_range.end && old_range.end <= old_text.size());
  QUOM_CHECK(new_range.start <= new_range.end && new_range.end <= new_text.size());
  auto old_part = [&] { return old_text.subspan(old_range.start, old_range.size()); };
  auto new_part = [&] { return new_text.subspan(new_range.start, new_range.size()); };

  const size_t prefix = common_prefix_len(old_part(), new_part());
  old_range.start += prefix;
  new_range.start += prefix;
  const size_t suffix = common_suffix_len(old_part(), new_part());
  old_range.end -= suffix;
  new_range.end -= suffix;

  const size_t n = old_range.size();
  const size_t m = new_range.size();
  if (n == 0 && m == 0) return DiffOutcome::kDone;
  if (m == 0) {
    handler.del(old_range.start, n);
    return DiffOutcome::kDone;
  }
  if (n == 0) {
    handler.insert(old_range.start, new_range.start, m);
    return DiffOutcome::kDone;
  }

  if (cost_search_on && n * m < kCostSearchMaxProduct) {
    if (auto runs = cost_search(old_part(), new_part())) {
      replay(handler, *runs, old_range.start, new_range.start);
      return DiffOutcome::kDone;
    }
  }

  SnakeResult snake =
      find_middle_snake(old_text, old_range, new_text, new_range, v, deadline, budget);
  if (std::holds_alternative<TimedOut>(snake)) return DiffOutcome::kTimedOut;
  if (const Split* split = std::get_if<Split>(&snake)) {
    // The split lies inside both ranges and off both corners (a corner would recurse on the same
    // ranges for ever).
    QUOM_CHECK(old_range.start <= split->old_index && split->old_index <= old_range.end);
    QUOM_CHECK(new_range.start <= split->new_index && split->new_index <= new_range.end);
    QUOM_CHECK(!(split->old_index == old_range.start && split->new_index == new_range.start));
    QUOM_CHECK(!(split->old_index == old_range.end && split->new_index == new_range.end));
    if (conquer(handler, cost_search_on, deadline, old_text, {old_range.start, split->old_index},
                new_text, {new_range.start, split->new_index}, v,
                budget) == DiffOutcome::kTimedOut) {
      return DiffOutcome::kTimedOut;
    }
    return conquer(handler, cost_search_on, deadline, old_text, {split->old_index, old_range.end},
                   new_text, {split->new_index, new_range.end}, v, budget);
  }
  // No snake, or the budget spent: the range is replaced whole.
  handler.del(old_range.start, n);
  handler.insert(old_range.start, new_range.start, m);
  return DiffOutcome::kDone;
}

}  // namespace quom::diff
