// Options and errors of TextHandler::update, which turns a text into a new one by inserting and
// deleting only the parts that differ (the whole-text diff).
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "quom-common/error.h"

namespace quom {

struct TextUpdateOptions {
  // Wall-clock milliseconds the diff may take; none: no limit.
  std::optional<double> time_limit_ms;
  // The diff's refined search for short differing middles.
  bool refined = true;
  // The most work the diff's search may do (diff::DiffBudget); past it, what still differs is
  // replaced whole. None: no bound.
  std::optional<uint64_t> max_work = std::nullopt;
};

// The time limit passed; the edits made before then stay.
struct UpdateTimeoutError {
  friend bool operator==(const UpdateTimeoutError&, const UpdateTimeoutError&) = default;
};

// The time limit, or the document's refusal of one of the update's edits (such as
// AutoCommitNotStarted on a read-only detached document).
using TextUpdateError = std::variant<UpdateTimeoutError, QuomError>;

}  // namespace quom
