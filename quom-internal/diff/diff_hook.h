// DiffHook: applies the whole-text diff's reports to a text as they arrive, translating old indexes
// into positions of the text being changed with one running offset.
//
//   DiffOutcome r = update_text(text, old_scalars, new_scalars, std::nullopt, true);
//
// `Text` is the text being edited, positions in Unicode scalar values:
//   insert(pos, utf8) -> a result with ok(): inserts the text at pos;
//   del(pos, len) -> a result with ok(): deletes len scalars at pos.
// An edit the text refuses is a broken precondition (the diff only reports positions inside the
// text) and stops the process.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/panic.h"
#include "quom-internal/diff/diff_impl.h"

namespace quom::diff {

template <class Text>
concept DiffHookTarget = requires(Text& t, size_t pos, std::string_view s) {
  { t.insert(pos, s).ok() } -> std::convertible_to<bool>;
  { t.del(pos, pos).ok() } -> std::convertible_to<bool>;
};

// Appends `c` to `out` as UTF-8.
// REQUIRES: c is a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

template <DiffHookTarget Text>
class DiffHook {
 public:
  // Borrows both for the hook's life.
  DiffHook(Text& text, std::span<const char32_t> new_text) : text_(text), new_text_(new_text) {}

  void insert(size_t old_index, size_t new_index, size_t count) {
    if (old_index > last_old_index_) {
      current_pos_ += old_index - last_old_index_;
      last_old_index_ = old_index;
    }
    std::string utf8;
    for (char32_t c : new_text_.subspan(new_index, count)) append_utf8(utf8, c);
    unwrap(text_.insert(current_pos_, utf8).ok());
    current_pos_ += count;
  }

  void del(size_t old_index, size_t count) {
    current_pos_ = current_pos_ + old_index - last_old_index_;
    unwrap(text_.del(current_pos_, count).ok());
    last_old_index_ = old_index + count;
  }

 private:
  static void unwrap(bool ok) {
    if (!ok) QUOM_PANIC("called `Result::unwrap()` on an `Err` value");
  }

  Text& text_;
  std::span<const char32_t> new_text_;
  size_t last_old_index_ = 0;
  size_t current_pos_ = 0;
};

// Turns `text`, whose content is `old_text`, into `new_text` by the diff's insertions and
// deletions: allocates the diagonal arrays, reads the start time only when a limit is given and
// runs conquer over both texts whole with a fresh hook, its search bounded by `max_work` units
// when given (DiffBudget). On kTimedOut the edits made before the timeout stay in the text.
template <DiffHookTarget Text>
DiffOutcome update_text(Text& text, std::span<const char32_t> old_text,
                        std::span<const char32_t> new_text, std::optional<double> time_limit_ms,
                        bool cost_search, std::optional<uint64_t> max_work = std::nullopt,
                        double (*now_ms)() = &unix_millis_now) {
  DiagonalArrays v(old_text.size(), new_text.size());
  DiffDeadline deadline{time_limit_ms, time_limit_ms ? now_ms() : 0.0, now_ms};
  DiffBudget budget = max_work ? DiffBudget(*max_work) : DiffBudget();
  DiffHook<Text> hook(text, new_text);
  return conquer(DiffHandlerRef(hook), cost_search, deadline, old_text, {0, old_text.size()},
                 new_text, {0, new_text.size()}, v, budget);
}

}  // namespace quom::diff
