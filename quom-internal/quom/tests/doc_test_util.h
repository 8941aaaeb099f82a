// Helpers of the document tests: fixed peer ids, root containers, the op contents and hints that
// text, map and list handles build, and received changes put straight into the history.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quom-internal/handler/handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/peer_id.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/event_hint.h"
#include "quom-internal/txn/transaction.h"

namespace quom::doc_test {

// While alive, peer id draws return `ids` in order, then keep returning the last one.
class FixedPeerIds {
 public:
  explicit FixedPeerIds(std::vector<PeerID> ids) {
    set_peer_id_source_for_test([ids = std::move(ids), next = size_t{0}]() mutable {
      const PeerID id = ids[std::min(next, ids.size() - 1)];
      ++next;
      return id;
    });
  }
  FixedPeerIds(const FixedPeerIds&) = delete;
  FixedPeerIds& operator=(const FixedPeerIds&) = delete;
  ~FixedPeerIds() { set_peer_id_source_for_test(nullptr); }
};

inline ContainerIdx root(const QuomDoc& doc, std::string_view name, ContainerType kind) {
  return doc.get_handler(ContainerID::new_root(name, kind))->idx();
}

inline RawOpContent text_insert(std::string text, size_t pos) {
  const auto len = static_cast<uint32_t>(text.size());  // ASCII in these tests
  return RawListOp(RawListOp::Insert{RawListOp::Insert::Text{std::move(text), len}, pos});
}
inline EventHint insert_hint(uint32_t pos, uint32_t len, StyleMeta styles = {}) {
  return EventHint::InsertText{pos, len, len, std::move(styles)};
}
inline RawOpContent text_delete(PeerID peer, int64_t pos, int64_t signed_len) {
  return RawListOp(DeleteSpanWithId{ID{peer, 0}, DeleteSpan{pos, signed_len}});
}
inline EventHint delete_hint(int64_t pos, int64_t signed_len) {
  const DeleteSpan span{pos, signed_len};
  return EventHint::DeleteText{span, span.len()};
}
inline RawOpContent map_set(std::string_view key, std::optional<QuomValue> value) {
  return MapSet{InternalString(key), std::move(value)};
}
inline EventHint map_hint(std::string_view key, std::optional<QuomValue> value) {
  return EventHint::Map{InternalString(key), std::move(value)};
}

inline Transaction open_txn(const QuomDoc& doc) {
  Result<Transaction, QuomError> txn = Transaction::new_with_origin(doc.inner(), "");
  if (!txn.ok()) QUOM_PANIC("the test transaction did not open: " + to_string(txn.error()));
  return std::move(txn).value();
}

// A received change of `peer` from `counter` on: one list deletion of `atoms` positions on the
// root list "l", at Lamport `lamport`, depending on `deps`.
inline Change received_change(const QuomDoc& doc, PeerID peer, Counter counter, Lamport lamport,
                              int64_t atoms, Frontiers deps = {}) {
  const ContainerIdx list =
      doc.inner()->arena.register_container(ContainerID::new_root("l", ContainerType::List));
  Change change;
  change.id = ID{peer, counter};
  change.lamport = lamport;
  change.deps = std::move(deps);
  change.ops.push(Op{counter, list, DeleteSpanWithId{ID{peer, counter}, DeleteSpan{0, atoms}}});
  return change;
}
inline void receive(const QuomDoc& doc, Change change) {
  doc.inner()->oplog->lock()->insert_new_change(std::move(change), /*from_txn=*/false);
}

inline bool in_transaction(const QuomDoc& doc) {
  return doc.inner()->state->lock()->in_transaction;
}

// Applies one op to the transaction in the document's slot, as a handle edit does. REQUIRES: the
// slot holds a transaction (auto-commit on) and the op applies.
inline void edit_in_slot(const QuomDoc& doc, ContainerIdx container, RawOpContent content,
                         EventHint hint) {
  auto slot = doc.inner()->txn->lock();
  if (!slot->has_value()) QUOM_PANIC("the test edit found no open transaction");
  Result<void, QuomError> applied =
      (*slot)->apply_local_op(container, std::move(content), std::move(hint), doc);
  if (!applied.ok()) QUOM_PANIC("the test edit was refused: " + to_string(applied.error()));
}
inline void set_in_slot(const QuomDoc& doc, ContainerIdx map, std::string_view key,
                        QuomValue value) {
  edit_in_slot(doc, map, map_set(key, value), map_hint(key, value));
}

// The options of the office's commits: all none, immediate renewal.
inline CommitOptions immediate_renew() {
  CommitOptions options;
  options.immediate_renew = true;
  return options;
}
// Commits the slot's transaction as the office does: renewed at once, the guard released when
// one comes back (an empty slot).
inline void commit_and_renew(const QuomDoc& doc) {
  auto [pending, slot] = doc.commit_internal(immediate_renew(), false);
}

// Every change the history stores, oldest first.
inline std::vector<Change> stored_changes(const QuomDoc& doc) {
  std::vector<Change> out;
  doc.inner()->oplog->lock()->change_store().visit_all_changes(
      [&](const Change& c) { out.push_back(c); });
  return out;
}

}  // namespace quom::doc_test
