// Helpers of the revert application and rollback tests: the executor's sequence around the two
// application steps, the seams reset after each test, and reads of the open transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/quom/tests/import_test_util.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"
#include "quom-internal/undo/apply_revert.h"
#include "quom-internal/undo/rollback.h"
#include "quom-internal/undo/tests/precheck_test_util.h"

namespace quom::revert_test {

using namespace ::quom::import_test;
using undo::movable_list::ElementRemap;
using undo::movable_list::Plan;
using undo::movable_list::PlanMap;

// Every test starts and ends with the ordinary behaviour.
class RevertTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    undo::apply_seams() = {};
    undo::rollback_seams() = {};
  }
};

// What the executor does around the two steps; `after_first` runs between them (no lock held).
struct Revert {
  explicit Revert(const QuomDoc& d, DiffBatch b = {}) : doc(d), batch(std::move(b)) {}

  const QuomDoc& doc;
  DiffBatch batch;
  PlanMap plans;
  ContainerRemap containers;
  ElementRemap elements;
  bool refused = false;
  std::optional<uint64_t> scope;
  // The first step's result, and the second's when it ran.
  Result<void, QuomError> first;
  std::optional<Result<void, QuomError>> second;

  Result<void, QuomError> run_first() {
    auto [pending, slot] = doc.commit_internal(CommitOptions{}, false);
    if (!slot) QUOM_PANIC("the test commit released the slot");
    first = undo::apply_native_undo_plans(refused, *slot, doc, scope, batch, plans, containers,
                                          elements);
    slot.reset();
    doc.start_auto_commit();
    return first;
  }
  Result<void, QuomError> run_second() {
    second = undo::apply_undo_diff(std::move(batch), refused, doc, containers, plans, elements);
    return *second;
  }
  // Both steps, then finish_undo_rollback with the outcome; returns the outcome.
  Result<void, QuomError> run() {
    auto gate = doc.inner()->txn->lock_exclusive();
    Result<void, QuomError> r = run_first();
    if (r.ok()) r = run_second();
    if (scope) undo::finish_undo_rollback(doc, *scope, r.ok());
    return r;
  }
};

// Reads of the open transaction (the slot is locked only for the read).
inline size_t txn_atoms(const QuomDoc& doc) {
  auto slot = doc.inner()->txn->lock();
  if (!slot->has_value()) return 0;
  size_t n = 0;
  for (const Op& op : (*slot)->local_ops()) n += op.atom_len();
  return n;
}

inline std::optional<RollbackScope> txn_scope(const QuomDoc& doc) {
  auto slot = doc.inner()->txn->lock();
  if (!slot->has_value()) return std::nullopt;
  return (*slot)->rollback_scope;
}

inline std::optional<uint64_t> journal_owner(const QuomDoc& doc) {
  return doc.inner()->state->lock()->undo_journal_owner;
}

inline std::string text_of(const QuomDoc& doc, std::string_view name = "t") {
  return text(doc, name).to_string();
}

// A replica that takes the whole history of `doc` after a commit reads the same roots: the
// history a revert or its rollback left behind matches the state.
inline void expect_history_matches_state(const QuomDoc& doc) {
  commit(doc);
  QuomDoc other = replica();
  import_ok(other, updates_for(doc, other));
  EXPECT_EQ(read(other), read(doc));
}

template <class L>
std::vector<QuomValue> list_items(const L& list) {
  QuomValue v = list.get_value();
  const QuomList& items = v.get_if<QuomListValue>()->get();
  return std::vector<QuomValue>(items.begin(), items.end());
}

inline Diff text_insert(size_t pos, const char* s) {
  TextDiff d;
  if (pos > 0) d.push(TextDiff::Item::retain(pos));
  d.push(TextDiff::Item::replace(TextDeltaValue(StringSlice::owned(s))));
  return Diff(std::move(d));
}

}  // namespace quom::revert_test
