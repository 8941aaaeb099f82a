// Helpers of the import and fork tests: replicas that edit through the handles and meet through
// exported blobs, and what two replicas must agree on.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "quom-internal/container/richtext/style_config.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/tests/snapshot_test_util.h"
#include "quom-internal/event/diff_event.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/quom/tests/doc_test_util.h"

namespace quom::import_test {

using namespace ::quom::doc_test;
using richtext::PosType;

// A document as the office makes one: the default text style rules, auto-commit on.
inline QuomDoc replica() {
  QuomDoc doc;
  doc.config_text_style(StyleConfigMap::default_rich_text_config());
  doc.start_auto_commit();
  return doc;
}

inline TextHandler text(const QuomDoc& doc, std::string_view name = "t") {
  return *doc.try_get_text(name);
}
inline MapHandler map(const QuomDoc& doc, std::string_view name = "m") {
  return *doc.try_get_map(name);
}
inline ListHandler list(const QuomDoc& doc, std::string_view name = "l") {
  return *doc.get_handler(ContainerID::new_root(name, ContainerType::List))->get_if<ListHandler>();
}
inline MovableListHandler mlist(const QuomDoc& doc, std::string_view name = "ml") {
  return *doc.try_get_movable_list(name);
}

// The movable list's set, inside the open transaction (auto-commit on).
inline Result<void, QuomError> ml_set(const QuomDoc& doc, const MovableListHandler& ml,
                                      size_t index, const QuomValue& value) {
  auto slot = doc.inner()->txn->lock();
  if (!slot->has_value()) QUOM_PANIC("the test set found no open transaction");
  return ml.set_with_txn(**slot, index, value);
}

inline void commit(const QuomDoc& doc) {
  commit_and_renew(doc);
}

inline Bytes exported(const QuomDoc& doc, const ExportMode& mode) {
  Result<Bytes, QuomEncodeError> blob = doc.export_(mode);
  if (!blob.ok()) QUOM_PANIC("the test export failed");
  return std::move(blob).value();
}
// What `to` lacks of `from`'s history, as `to` would ask for it.
inline Bytes updates_for(const QuomDoc& from, const QuomDoc& to) {
  return exported(from, ExportMode::Updates{to.oplog_vv()});
}

inline Result<ImportStatus, QuomError> import_blob(const QuomDoc& doc, BytesView blob,
                                                   std::string_view origin = "") {
  return doc.import_with_history_mode(blob, InternalString(origin), false);
}
inline void import_ok(const QuomDoc& doc, BytesView blob) {
  Result<ImportStatus, QuomError> status = import_blob(doc, blob);
  if (!status.ok()) QUOM_PANIC("the test import failed: " + to_string(status.error()));
}
// Each takes what the other lacks.
inline void sync_both(const QuomDoc& a, const QuomDoc& b) {
  const Bytes to_b = updates_for(a, b);
  const Bytes to_a = updates_for(b, a);
  import_ok(b, to_b);
  import_ok(a, to_a);
}

inline Frontiers oplog_frontiers(const QuomDoc& doc) {
  return doc.inner()->oplog->lock()->dag().frontiers();
}
inline Frontiers state_frontiers(const QuomDoc& doc) {
  return doc.inner()->state->lock()->frontiers;
}
inline size_t parked_count(const QuomDoc& doc) {
  size_t n = 0;
  auto oplog = doc.inner()->oplog->lock();
  for (const auto& [peer, slots] : oplog->pending_changes().changes) {
    for (const auto& [counter, slot] : slots) n += slot.size();
  }
  return n;
}

// Whether a root's deep value shows nothing: roots exist empty once a handle or a parked change
// asked for them, which replicas need not agree on.
inline bool is_empty_value(const QuomValue& v) {
  if (const auto* l = v.get_if<QuomListValue>()) return l->get().empty();
  if (const auto* m = v.get_if<QuomMapValue>()) return m->get().empty();
  if (const auto* s = v.get_if<QuomStringValue>()) return s->get().empty();
  return false;
}

// What replicas that hold the same history must agree on.
struct Reading {
  std::map<std::string, QuomValue> roots;  // deep values, texts as rich-text values
  VersionVector vv;
  Frontiers frontiers;
  friend bool operator==(const Reading&, const Reading&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Reading& r) {
    os << r.vv << " " << r.frontiers;
    for (const auto& [name, v] : r.roots) os << "\n  " << name << ": " << v;
    return os;
  }
};

inline Reading read(const QuomDoc& doc) {
  Reading r;
  for (auto& [name, v] : snapshot_test::root_values(doc)) {
    if (!is_empty_value(v)) r.roots.emplace(name, std::move(v));
  }
  r.vv = doc.oplog_vv();
  r.frontiers = oplog_frontiers(doc);
  return r;
}

// The (origin, trigger) of every batch delivered to a root subscriber.
struct Batches {
  std::vector<std::pair<std::string, EventTriggerKind>> seen;
  Subscription sub;
  explicit Batches(const QuomDoc& doc)
      : sub(doc.subscribe_root([this](const DiffEvent& e) {
          seen.emplace_back(std::string(e.from.origin.str()), e.from.by);
        })) {}
};

}  // namespace quom::import_test
