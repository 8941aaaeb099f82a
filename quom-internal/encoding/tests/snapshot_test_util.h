// Helpers of the snapshot tests: a document with every kind of content the snapshot carries, its
// values read deeply, and loading a blob the way the import does.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/encoding/fast_snapshot.h"
#include "quom-internal/oplog/change_store/changes_block.h"
#include "quom-internal/quom/tests/doc_test_util.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/utils/kv_wrapper.h"

namespace quom::snapshot_test {

using namespace ::quom::doc_test;

inline void apply(Transaction& txn, const QuomDoc& doc, ContainerIdx idx, RawOpContent content,
                  EventHint hint) {
  Result<void, QuomError> applied =
      txn.apply_local_op(idx, std::move(content), std::move(hint), doc);
  if (!applied.ok()) QUOM_PANIC("the test edit was refused: " + to_string(applied.error()));
}

inline void commit(Transaction& txn) {
  if (!txn._commit().ok()) QUOM_PANIC("the test commit failed");
}

// The child container the next op of `txn` creates.
inline ContainerID next_child(const Transaction& txn, const QuomDoc& doc, ContainerType kind) {
  return ContainerID::new_normal(ID{doc.peer_id(), static_cast<Counter>(txn.next_counter)}, kind);
}

inline ContainerIdx idx_of(const QuomDoc& doc, const ContainerID& id) {
  return doc.inner()->arena.register_container(id);
}

// Commit 1: a text "hello world" with "hello" bold; a root map with a value, a nested map, and a
// list and a text inside it; a movable list [a, b, c]. Commit 2: the movable list's a moved to
// the end and b set to "B", the text's space deleted. Commit 3 (when `third`): "!" typed at the
// text's end and the nested map's "depth" set to 3.
inline void build(const QuomDoc& doc, bool third = true) {
  const ContainerIdx text = root(doc, "text", ContainerType::Text);
  const ContainerIdx map = root(doc, "map", ContainerType::Map);
  const ContainerIdx tasks = root(doc, "tasks", ContainerType::MovableList);
  std::optional<ContainerIdx> inner;
  {
    Transaction txn = open_txn(doc);
    apply(txn, doc, text, text_insert("hello world", 0), insert_hint(0, 11));
    const InternalString bold("bold");
    apply(txn, doc, text,
          RawListOp(
              RawListOp::StyleStart{0, 5, bold, QuomValue(true),
                                    TextStyleInfoFlag::from_expand(StyleExpand::kAfter, false)}),
          EventHint::Mark{0, 5, Style{bold, QuomValue(true)}});
    apply(txn, doc, text, RawListOp(RawListOp::StyleEnd{}), EventHint::MarkEnd{});
    apply(txn, doc, map, map_set("title", QuomValue("notes")),
          map_hint("title", QuomValue("notes")));
    const ContainerID inner_id = next_child(txn, doc, ContainerType::Map);
    apply(txn, doc, map, map_set("inner", QuomValue(inner_id)),
          map_hint("inner", QuomValue(inner_id)));
    inner = idx_of(doc, inner_id);
    apply(txn, doc, *inner, map_set("depth", QuomValue(2)), map_hint("depth", QuomValue(2)));
    const ContainerID list_id = next_child(txn, doc, ContainerType::List);
    apply(txn, doc, map, map_set("items", QuomValue(list_id)),
          map_hint("items", QuomValue(list_id)));
    apply(txn, doc, idx_of(doc, list_id),
          RawListOp(RawListOp::Insert{QuomList{QuomValue(1), QuomValue("two"), QuomValue(3.5)}, 0}),
          EventHint::InsertList{3, 0});
    const ContainerID note_id = next_child(txn, doc, ContainerType::Text);
    apply(txn, doc, map, map_set("note", QuomValue(note_id)), map_hint("note", QuomValue(note_id)));
    apply(txn, doc, idx_of(doc, note_id), text_insert("inside", 0), insert_hint(0, 6));
    const auto first = static_cast<Lamport>(txn.next_lamport);
    apply(txn, doc, tasks,
          RawListOp(RawListOp::Insert{QuomList{QuomValue("a"), QuomValue("b"), QuomValue("c")}, 0}),
          EventHint::InsertList{3, 0});
    commit(txn);

    Transaction second = open_txn(doc);
    apply(second, doc, tasks, RawListOp(RawListOp::Move{0, IdLp{doc.peer_id(), first}, 2}),
          EventHint::Move{QuomValue("a"), 0, 2});
    apply(second, doc, tasks,
          RawListOp(RawListOp::Set{IdLp{doc.peer_id(), first + 1}, QuomValue("B")}),
          EventHint::SetList{0, QuomValue("B")});
    // The space, typed at counter 5; the bold style's two anchors put it at position 7.
    apply(second, doc, text, RawListOp(DeleteSpanWithId{ID{doc.peer_id(), 5}, DeleteSpan{7, 1}}),
          delete_hint(5, 1));
    commit(second);
  }
  if (!third) return;
  Transaction txn = open_txn(doc);
  apply(txn, doc, text, text_insert("!", 10), insert_hint(10, 1));
  apply(txn, doc, *inner, map_set("depth", QuomValue(3)), map_hint("depth", QuomValue(3)));
  commit(txn);
}

// The value of a container with every child container replaced by its value; texts as rich-text
// values (their style attributes included).
inline QuomValue deep_value(DocState& state, ContainerIdx idx);

inline QuomValue resolve(DocState& state, const QuomValue& v) {
  if (const auto* id = v.get_if<ContainerID>()) {
    return deep_value(state, state.arena.register_container(*id));
  }
  if (const auto* list = v.get_if<QuomListValue>()) {
    QuomList out;
    for (const QuomValue& e : list->get()) out.push_back(resolve(state, e));
    return QuomValue(std::move(out));
  }
  if (const auto* map = v.get_if<QuomMapValue>()) {
    QuomMap out;
    for (const auto& [k, e] : map->get()) out.emplace(k, resolve(state, e));
    return QuomValue(std::move(out));
  }
  return v;
}

inline QuomValue deep_value(DocState& state, ContainerIdx idx) {
  State& s = state.store.get_or_create_mut(idx);
  if (auto* text = s.as<RichtextContainerState>()) return text->rope().get_richtext_value();
  return resolve(state, s.get_value());
}

// The deep value of every root container the state holds, by root name.
inline std::map<std::string, QuomValue> root_values(const QuomDoc& doc) {
  std::map<std::string, QuomValue> out;
  auto state = doc.inner()->state->lock();
  for (ContainerIdx idx : state->existing_retention_roots()) {
    const ContainerID id = *state->arena.idx_to_id(idx);
    out.emplace(std::string(id.as_root()->name.str()), deep_value(*state, idx));
  }
  return out;
}

inline Frontiers oplog_frontiers(const QuomDoc& doc) {
  return doc.inner()->oplog->lock()->dag().frontiers();
}
inline Frontiers state_frontiers(const QuomDoc& doc) {
  return doc.inner()->state->lock()->frontiers;
}

// Loads a blob as the import's snapshot way does: the transaction committed and the slot kept,
// decode_snapshot, the events delivered, the slot released and the transaction renewed.
inline Result<ImportStatus, QuomError> load(const QuomDoc& doc, BytesView blob,
                                            std::string_view origin = "") {
  const ParsedBlob parsed = QUOM_TRY(parse_blob_header(blob));
  auto [pending, slot] = doc.commit_internal(CommitOptions{}, true);
  Result<ImportStatus, QuomError> status =
      decode_snapshot(doc, parsed.mode, parsed.body, InternalString(origin));
  doc.emit_events();
  slot.reset();
  doc.renew_txn_if_auto_commit(std::move(pending));
  return status;
}

// The body of a mode-3 blob, as sections.
inline fast_snapshot::Snapshot sections_of(BytesView blob) {
  return fast_snapshot::parse_snapshot_body(blob.subspan(kBlobHeaderSize)).value();
}

// A mode-3 blob of `s`.
inline Bytes blob_of(const fast_snapshot::Snapshot& s) {
  return encode_with_capacity(BlobMode::kFastSnapshot, kBlobHeaderSize,
                              [&](Bytes& out) -> Result<void, QuomEncodeError> {
                                fast_snapshot::_encode_snapshot(s, out);
                                return {};
                              })
      .value();
}

// Whether the document holds nothing: no history, nothing parked, an empty state that may take a
// snapshot.
inline bool is_empty_doc(const QuomDoc& doc) {
  auto oplog = doc.inner()->oplog->lock();
  auto state = doc.inner()->state->lock();
  return oplog->dag().vv().empty() && oplog->pending_changes().empty() &&
         oplog->dag().frontiers().empty() && state->frontiers.empty() &&
         state->can_import_snapshot();
}

// A blob's body, past its header; its mode from the header.
inline BytesView body_of(BytesView blob) {
  return blob.subspan(kBlobHeaderSize);
}
inline BlobMode mode_of(BytesView blob) {
  return blob[21] == 3 ? BlobMode::kFastSnapshot : BlobMode::kFastUpdates;
}

// A blob of `mode` around `body`, with a correct checksum: a damaged body re-sealed reaches the
// body decoders.
inline Bytes sealed(BlobMode mode, BytesView body) {
  return encode_with_capacity(mode, kBlobHeaderSize + body.size(),
                              [&](Bytes& out) -> Result<void, QuomEncodeError> {
                                out.insert(out.end(), body.begin(), body.end());
                                return {};
                              })
      .value();
}

// `blob` with one byte of every block of its op-log section flipped where the block's header still
// reads, so that a direct load takes it, but its changes do not parse. With `spare_last`, the last
// block (which holds a single peer's frontier) is left whole, so the blob still loads.
inline Bytes with_unparsable_bodies(const Bytes& blob, bool spare_last = false) {
  fast_snapshot::Snapshot parts = sections_of(blob);
  KvWrapper oplog = KvWrapper::new_mem();
  EXPECT_TRUE(oplog.import(parts.oplog_bytes).ok());
  std::vector<Bytes> blocks;
  for (const Bytes& key : oplog.keys()) {
    if (key.size() == 12) blocks.push_back(key);  // a block key
  }
  if (spare_last && !blocks.empty()) blocks.pop_back();
  for (const Bytes& key : blocks) {
    const kv::SharedBytes stored = *oplog.get(key);
    // The first byte whose change leaves the header readable and the changes not.
    for (size_t at = 0; at < stored.size(); ++at) {
      auto v = std::make_shared<Bytes>(stored.view().begin(), stored.view().end());
      (*v)[at] ^= 0x5a;
      Result<ChangesBlock, QuomError> block = ChangesBlock::from_bytes(v);
      if (!block.ok() || block->content.changes_mut(SharedArena()).ok()) continue;
      EXPECT_TRUE(oplog.insert(key, kv::SharedBytes(Bytes(*v))).ok());
      break;
    }
  }
  parts.oplog_bytes = oplog.export_all();
  return blob_of(parts);
}

}  // namespace quom::snapshot_test
