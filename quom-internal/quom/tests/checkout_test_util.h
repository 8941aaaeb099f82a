// Helpers of the checkout tests: checkouts made as the engine's callers make them (the slot held
// and empty), the values of a few root containers, and a second document that receives another's
// history into its op log only.
#pragma once

#include <optional>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "quom-common/value.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/encoding/fast_updates.h"
#include "quom-internal/event/internal_doc_diff.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom::checkout_test {

// Runs `f()` with the transaction slot held and empty: the open transaction (auto-commit on) is
// committed first, and renewed with its pending options once the slot is released.
template <class F>
auto with_slot(const QuomDoc& doc, F&& f) {
  auto [pending, slot] = doc.commit_internal(CommitOptions{}, true);
  if (!slot) QUOM_PANIC("a commit without renewal released the transaction slot");
  auto result = f();
  slot.reset();
  doc.renew_txn_if_auto_commit(std::move(pending));
  return result;
}

inline Result<void, QuomError> checkout(const QuomDoc& doc, const Frontiers& to,
                                        bool shrink = false) {
  return with_slot(doc, [&] { return doc._checkout_without_emitting(to, shrink); });
}

inline Result<void, QuomError> checkout_to_latest(const QuomDoc& doc, std::string_view origin) {
  return with_slot(doc, [&] {
    return doc._checkout_to_latest_without_commit_with_event(InternalString(origin));
  });
}

inline Frontiers latest(const QuomDoc& doc) {
  return doc.inner()->oplog->lock()->dag().frontiers();
}
inline Frontiers state_version(const QuomDoc& doc) {
  return doc.inner()->state->lock()->frontiers;
}

// The values of the named containers, as the state shows them; containers the state lacks are
// created empty.
inline std::vector<QuomValue> values_of(const QuomDoc& doc, const std::vector<ContainerIdx>& of) {
  auto state = doc.inner()->state->lock();
  std::vector<QuomValue> out;
  for (ContainerIdx idx : of) out.push_back(state->store.get_or_create_imm(idx).get_value());
  return out;
}

// What a checkout must leave alone.
struct HistoryMark {
  VersionVector vv;
  Frontiers frontiers;
  size_t changes = 0;

  explicit HistoryMark(const QuomDoc& doc) {
    auto oplog = doc.inner()->oplog->lock();
    vv = oplog->dag().vv();
    frontiers = oplog->dag().frontiers();
    oplog->change_store().visit_all_changes([&](const Change&) { ++changes; });
  }
  friend bool operator==(const HistoryMark&, const HistoryMark&) = default;
  friend std::ostream& operator<<(std::ostream& os, const HistoryMark& m) {
    return os << m.vv << " " << m.frontiers << " " << m.changes << " changes";
  }
};

// Puts every change of `from` that `to` lacks into `to`'s op log, as a received update blob would;
// `to`'s state stays where it was.
inline void receive_history(const QuomDoc& from, const QuomDoc& to) {
  Result<Bytes, QuomEncodeError> blob = from.export_(ExportMode::Updates{to.oplog_vv()});
  if (!blob.ok()) QUOM_PANIC("the test export failed");
  Result<ParsedBlob, QuomError> parsed = parse_blob_header(*blob);
  if (!parsed.ok()) QUOM_PANIC("the test blob does not parse: " + to_string(parsed.error()));
  auto oplog = to.inner()->oplog->lock();
  Result<ImportStatus, QuomError> status = decode_oplog(*oplog, *parsed, false);
  if (!status.ok()) QUOM_PANIC("the test history was refused: " + to_string(status.error()));
}

}  // namespace quom::checkout_test
