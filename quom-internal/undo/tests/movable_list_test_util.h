// Helpers of the movable-list undo tests: a document with one movable list "l" edited by a fixed
// peer, element ids by visible index, checkouts made with the transaction slot held, and captures
// taken at an earlier version.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/panic.h"
#include "base/testing/result_matchers.h"
#include "quom-common/id.h"
#include "quom-common/value.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/quom/tests/checkout_test_util.h"
#include "quom-internal/quom/tests/doc_test_util.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/movable_list_state.h"
#include "quom-internal/txn/event_hint.h"
#include "quom-internal/txn/transaction.h"
#include "quom-internal/undo/movable_list.h"

namespace quom::undo::movable_list::testing {

inline CompactIdLp el(PeerID peer, Lamport lamport) {
  return CompactIdLp(peer, lamport);
}

// A document whose movable list "l" holds `values`, committed. Peer ids are drawn from `peer_ids`
// in order (the document takes the first; a fork the next).
struct ListDoc {
  explicit ListDoc(std::vector<PeerID> peer_ids, const std::vector<std::string>& values = {})
      : peers(std::move(peer_ids)), list(*doc.try_get_movable_list("l")) {
    doc.start_auto_commit();
    for (const std::string& v : values) push(v);
    if (!values.empty()) commit();
  }

  doc_test::FixedPeerIds peers;
  QuomDoc doc;
  MovableListHandler list;

  ContainerID id() const { return list.id(); }
  ContainerIdx idx() const { return list.attached()->idx; }
  PeerID peer() const { return doc.peer_id(); }

  void push(const std::string& v) {
    EXPECT_THAT(list.insert(list.len(), QuomValue(v)), quom::testing::IsOk());
  }
  void commit() const { doc_test::commit_and_renew(doc); }
  Frontiers version() const { return checkout_test::latest(doc); }
  // The next counter of this document's peer.
  Counter next_counter() const { return doc.oplog_vv().get(peer()); }

  // One insert op of several values at visible position `pos`.
  void insert_run(size_t pos, QuomList values) const {
    size_t at = 0;
    {
      auto state = doc.inner()->state->lock();
      const MovableListState& s = *state->store.get_or_create_imm(idx()).as<MovableListState>();
      at = pos == s.len() ? s.include_dead_len()
                          : s.inner().get_index_of(*s.inner().leaf_at(pos, true), false);
    }
    const auto n = static_cast<uint32_t>(values.size());
    doc_test::edit_in_slot(doc, idx(), RawListOp(RawListOp::Insert{std::move(values), at}),
                           EventHint::InsertList{n, pos});
  }
  // The op position of visible index `pos` (dead items count).
  size_t op_pos(size_t pos) const {
    auto state = doc.inner()->state->lock();
    const MovableListState& s = *state->store.get_or_create_imm(idx()).as<MovableListState>();
    return s.inner().get_index_of(*s.inner().leaf_at(pos, true), false);
  }

  CompactIdLp at(size_t i) const {
    auto state = doc.inner()->state->lock();
    const MovableListState& s = *state->store.get_or_create_imm(idx()).as<MovableListState>();
    auto e = s.get_elem_at_given_pos(i);
    if (!e) QUOM_PANIC("the test list has no element at that index");
    return e->first;
  }
  std::vector<CompactIdLp> ids() const {
    std::vector<CompactIdLp> out;
    for (size_t i = 0; i < list.len(); ++i) out.push_back(at(i));
    return out;
  }
  std::vector<std::string> strings() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < list.len(); ++i) {
      const std::optional<QuomValue> v = list.get(i);
      const auto* s = v ? v->get_if<QuomStringValue>() : nullptr;
      out.push_back(s ? s->get() : std::string("<other>"));
    }
    return out;
  }
};

// f() with the transaction slot held and empty; afterwards the detached flag is cleared, as the
// revert executor does after returning to the latest version.
template <class F>
auto in_slot(const QuomDoc& doc, F&& f) {
  auto r = checkout_test::with_slot(doc, std::forward<F>(f));
  doc.inner()->detached.store(false);
  return r;
}

// f() with the document's state at `v`, back at the latest version afterwards.
template <class F>
auto at_version(const QuomDoc& doc, const Frontiers& v, F&& f) {
  return in_slot(doc, [&] {
    const Frontiers latest = checkout_test::latest(doc);
    if (!doc._checkout_without_emitting(v, false).ok()) QUOM_PANIC("test checkout failed");
    auto r = f();
    if (!doc._checkout_without_emitting(latest, false).ok()) QUOM_PANIC("test checkout failed");
    return r;
  });
}

inline std::vector<CompactIdLp> ids_of(const std::vector<Element>& elements) {
  std::vector<CompactIdLp> out;
  for (const Element& e : elements) out.push_back(e.id);
  return out;
}

}  // namespace quom::undo::movable_list::testing
