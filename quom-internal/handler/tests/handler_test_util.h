// Helpers of the map and list handle tests: the open transaction, the recorded ops one atom at a
// time, and OutOfBound without its source-line text.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/txn/transaction.h"

namespace quom::testing {

// The open transaction of `doc`, auto-commit started.
inline TxnSlotGuard open_txn(const QuomDoc& doc) {
  doc.start_auto_commit();
  return doc.inner()->txn->lock();
}

// The transaction's ops from `first` on, each atom as an op of its own (neighbours merge).
inline std::vector<Op> atoms(const Transaction& txn, size_t first = 0) {
  std::vector<Op> out;
  for (const Op& op : txn.local_ops()) {
    for (size_t i = 0; i < op.atom_len(); ++i) out.push_back(op.slice(i, i + 1));
  }
  if (first > out.size()) first = out.size();
  return std::vector<Op>(out.begin() + static_cast<ptrdiff_t>(first), out.end());
}

template <class T>
QuomError::OutOfBound oob(const Result<T, QuomError>& r) {
  EXPECT_FALSE(r.ok());
  if (r.ok()) return {};
  const auto* e = std::get_if<QuomError::OutOfBound>(&r.error().variant);
  EXPECT_NE(e, nullptr) << to_string(r.error());
  if (e == nullptr) return {};
  EXPECT_EQ(e->info.rfind("Position: ", 0), 0u) << e->info;
  return {e->pos, e->len, ""};
}

#define EXPECT_OOB(expr, p, l)                                    \
  do {                                                            \
    const QuomError::OutOfBound got = ::quom::testing::oob(expr); \
    EXPECT_EQ(got.pos, uint64_t{p});                              \
    EXPECT_EQ(got.len, uint64_t{l});                              \
  } while (0)

inline QuomError misuse(const char* method) {
  return QuomError::MisuseDetachedContainer{method};
}

}  // namespace quom::testing
