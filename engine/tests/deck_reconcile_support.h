// What the reconcile tests share: a deck document, its commits, and what a commit changed as its
// events tell it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>

#include "engine/deck.h"
#include "engine/deck_html.h"
#include "engine/deck_reconcile.h"
#include "quom-internal/event/diff_event.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/txn/transaction.h"
#include "quom-internal/utils/subscription.h"

namespace tessavant::engine::html::deck_reconcile_support {

inline quom::api::QuomMovableList slides_of(const quom::QuomDoc& doc) {
  return quom::api::QuomMovableList(*doc.try_get_movable_list("slides"));
}

inline quom::VersionVector commit(const quom::QuomDoc& doc) {
  quom::CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
  return doc.oplog_vv();
}

// The operations' counter units between two versions: one per move, map write or list item, one
// per character of a text edit.
inline uint64_t units_between(const quom::VersionVector& before, const quom::VersionVector& after) {
  uint64_t n = 0;
  for (const auto& [peer, counter] : after) n += static_cast<uint64_t>(counter - before.get(peer));
  return n;
}

// What the committed batches changed, summed.
struct Changes {
  size_t moves = 0;
  size_t inserts = 0;  // list items, not moved ones
  size_t deletes = 0;
  size_t text_inserted = 0;  // characters
  size_t text_deleted = 0;
  std::unordered_set<quom::ContainerID> texts;  // changed texts
  std::set<std::string> map_keys;               // keys written or deleted, of every map
  std::unordered_set<quom::ContainerID> maps;
};

// Sums the events of every commit from its making on. A list item inserted that was a slide or
// an element before counts as moved: the events report a move as a deletion and an insertion.
class Recorder {
 public:
  explicit Recorder(const quom::QuomDoc& doc) : changes_(std::make_shared<Changes>()) {
    auto known = std::make_shared<std::unordered_set<quom::ContainerID>>();
    for (const deck::Slide& slide : deck::read(slides_of(doc))) {
      known->insert(slide.map.id());
      for (const deck::Element& element : slide.elements) known->insert(element.map.id());
    }
    subscription_ = doc.subscribe_root(
        [c = changes_, known](const quom::DiffEvent& event) { add(*c, *known, event); });
  }
  const Changes& changes() const { return *changes_; }

 private:
  static void add(Changes& c, const std::unordered_set<quom::ContainerID>& known,
                  const quom::DiffEvent& event) {
    for (const quom::ContainerDiff* d : event.events) {
      const quom::Diff* diff = d->change();
      if (diff == nullptr) continue;
      if (const quom::ListDiff* list = diff->as_list()) {
        size_t moves = 0;
        size_t deletes = 0;
        for (auto it = list->iter(); it.current() != nullptr;) {
          const auto item = it.next();
          const auto* r = item.as_replace();
          if (r == nullptr) continue;
          deletes += r->del;
          for (const quom::ValueOrHandler& v : r->value) {
            const quom::Handler* h = v.as_handler();
            (h != nullptr && known.contains(h->id()) ? moves : c.inserts) += 1;
          }
        }
        c.moves += moves;
        c.deletes += deletes - std::min(deletes, moves);
      } else if (const quom::TextDiff* text = diff->as_text()) {
        for (auto it = text->iter(); it.current() != nullptr;) {
          const auto item = it.next();
          if (const auto* r = item.as_replace()) {
            c.text_inserted += r->value.length();
            c.text_deleted += r->del;
            c.texts.insert(d->id);
          }
        }
      } else if (const quom::MapDiff* map = diff->as_map()) {
        for (const auto& [key, value] : map->updated) c.map_keys.insert(std::string(key.str()));
        if (!map->updated.empty()) c.maps.insert(d->id);
      }
    }
  }

  std::shared_ptr<Changes> changes_;
  quom::Subscription subscription_;
};

// A source that must read.
inline Source parsed(std::string_view text) {
  auto source = parse(text);
  EXPECT_TRUE(source.ok()) << to_string(source.error()) << "\n" << text;
  return source.ok() ? *std::move(source) : Source{};
}

// Reconciles `source` into `doc` and commits; the reconcile must succeed.
inline void reconciled(const quom::QuomDoc& doc, const Source& source) {
  auto done = reconcile(doc, source);
  EXPECT_TRUE(done.ok()) << to_string(done.error());
  commit(doc);
}

}  // namespace tessavant::engine::html::deck_reconcile_support
